/*
 * Builds small ZIP archives and BSP maps byte by byte for the tests, with all numbers stored
 * lowest byte first. ZipArchive collects the central directory while it writes the entries, then
 * appends it and the end record. BspFile lays out the lump contents first, because the header in
 * front of them must state their offsets. PakfileOf reads such a header back, and LzmaZipEntry
 * prepares a compressed entry for ZipArchive.
 */
#include "bsp_test_writer.h"

#include <zlib.h>

#include <map>
#include <stdexcept>

#include "patcher/bsp/zip_lzma.h"

namespace ostrevel::test {
namespace {

void Put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::byte>(value));
    out.push_back(static_cast<std::byte>(value >> 8));
}

void Put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::byte>(value >> (8 * i)));
    }
}

// The inverse of Put32 at a given position; at + 4 must not pass the end, as the index is not
// checked.
std::uint32_t Get32(const Bytes& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

}  // namespace

Bytes ZipArchive(const std::vector<ZipTestEntry>& entries) {
    Bytes zip;
    Bytes central;
    for (const ZipTestEntry& entry : entries) {
        // The CRC and the uncompressed size describe the decoded bytes, while entry.data is stored
        // as it stands. A compressed entry therefore has to supply decoded; without it the data
        // counts as its own plain form.
        const Bytes& plain = entry.decoded ? *entry.decoded : entry.data;
        const auto crc = static_cast<std::uint32_t>(::crc32(
            0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
        const auto packedSize = static_cast<std::uint32_t>(entry.data.size());
        const auto size = static_cast<std::uint32_t>(plain.size());
        // Taken before the header is appended, so that the central directory points at the start
        // of the local header.
        const auto local = static_cast<std::uint32_t>(zip.size());
        // One pass writes both headers, so the fields they share agree. The central one has extra
        // fields, among them the local header's offset.
        for (Bytes* out : {&zip, &central}) {
            const bool isCentral = out == &central;
            Put32(*out, isCentral ? 0x02014b50 : 0x04034b50);
            if (isCentral) {
                Put16(*out, 20);  // made by
            }
            Put16(*out, 20);  // needed
            Put16(*out, entry.flags);
            Put16(*out, entry.method);
            Put32(*out, 0);  // time and date
            Put32(*out, crc);
            Put32(*out, packedSize);
            Put32(*out, size);
            Put16(*out, static_cast<std::uint16_t>(entry.name.size()));
            Put16(*out, 0);  // extra
            if (isCentral) {
                Put16(*out, 0);  // comment
                Put16(*out, 0);  // disk
                Put16(*out, 0);  // internal attributes
                Put32(*out, 0);  // external attributes
                Put32(*out, local);
            }
            out->insert(out->end(), reinterpret_cast<const std::byte*>(entry.name.data()),
                        reinterpret_cast<const std::byte*>(entry.name.data()) + entry.name.size());
        }
        zip.insert(zip.end(), entry.data.begin(), entry.data.end());
    }
    const auto centralOffset = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    // The end record is 22 bytes: signature, two disk numbers, the entry count twice, the central
    // directory's size and offset, and an empty comment's length.
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<std::uint16_t>(entries.size()));
    Put16(zip, static_cast<std::uint16_t>(entries.size()));
    Put32(zip, static_cast<std::uint32_t>(central.size()));
    Put32(zip, centralOffset);
    Put16(zip, 0);
    return zip;
}

ZipTestEntry LzmaZipEntry(std::string name, const Bytes& data, bool endMarker) {
    // LZMA SDK 9.20's version, 5 bytes of properties; lc 3, lp 0, pb 2 and a
    // 64 KiB dictionary, as archivers commonly choose.
    const Bytes original = {std::byte{9}, std::byte{20},   std::byte{5},
                            std::byte{0}, std::byte{0x5D}, std::byte{0},
                            std::byte{0}, std::byte{1},    std::byte{0}};
    // The nine bytes above are passed as the header to encode with. In them 0x5D is 93, or (2 * 5
    // + 0) * 9 + 3 for pb, lp and lc, and the last four bytes give 0x00010000, which is 64 KiB.
    ZipLzmaDecoded encoded = EncodeZipLzma(data, original, endMarker);
    if (!encoded.bytes) {
        throw std::runtime_error("LZMA: " + encoded.problem);
    }
    // Passes the plain data along as decoded, from which ZipArchive takes the CRC and size. Flag
    // value 2 tells readers that the stream ends with a marker.
    return {std::move(name), std::move(*encoded.bytes), 14, data,
            static_cast<std::uint16_t>(endMarker ? 2 : 0)};
}

Bytes BspFile(const BspTestMap& map) {
    const std::map<std::size_t, Bytes> lumps = {{1, BytesOf("planes planes planes")},
                                                {35, BytesOf("game lump, with offsets of its own")},
                                                {40, map.pakfile}};
    const std::vector<std::size_t> order =
        map.pakfileLast ? std::vector<std::size_t>{1, 35, 40} : std::vector<std::size_t>{1, 40, 35};
    std::map<std::size_t, std::uint32_t> at;
    Bytes body;
    // Lumps begin after the signature and version, 64 entries of 16 bytes and the revision, at
    // 1036. Lump 1 has 20 bytes, so the next lump starts at 1056: the pakfile, or lump 35 when the
    // pakfile goes last.
    const std::uint32_t start = 8 + 64 * 16 + 4;
    for (const std::size_t index : order) {
        at[index] = start + static_cast<std::uint32_t>(body.size());
        body.insert(body.end(), lumps.at(index).begin(), lumps.at(index).end());
    }
    Bytes header = BytesOf("VBSP");
    Put32(header, map.version);
    for (std::size_t i = 0; i < 64; ++i) {
        const auto found = lumps.find(i);
        const std::uint32_t length =
            found == lumps.end() ? 0 : static_cast<std::uint32_t>(found->second.size());
        // Empty lumps get offset 0 without a lookup, since at.at would throw for an index that was
        // never placed.
        const std::uint32_t offset = length == 0 ? 0 : at.at(i);
        // Both layouts use 16 bytes per entry; the variant moves one zero field from after the
        // length to before the offset.
        if (map.variantLayout) {
            Put32(header, 0);
        }
        Put32(header, offset);
        Put32(header, length);
        if (!map.variantLayout) {
            Put32(header, 0);
        }
        Put32(header, 0);
    }
    Put32(header, 1);  // the map's revision
    header.insert(header.end(), body.begin(), body.end());
    return header;
}

std::pair<std::uint32_t, std::uint32_t> PakfileOf(const Bytes& map, bool variantLayout) {
    // The offset field is at 648, or at 652 in the variant layout, with the length right after it.
    // The caller must name the layout the map was built with.
    const std::size_t at = 8 + 40 * 16 + (variantLayout ? 4 : 0);
    return {Get32(map, at), Get32(map, at + 4)};
}

}  // namespace ostrevel::test
