/*
 * Reads the ZIP held in one lump of a map and records its entries together with whatever does not
 * agree. ReadMapPakfile gives a PakfileReader an empty result to fill. The reader settles the lump
 * table's layout, finds the end record, walks the central directory, and then checks and decodes
 * the entries at their local headers. Those steps leave behind byte ranges, which are compared for
 * overlaps at the end. Faults become text in the problems list; those that make further reading
 * impossible end the step, the others let it go on.
 */
#include "map_pakfile_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <span>

#include "support/lzma_decode.h"

namespace ostrevel::test {
namespace {

using View = std::span<const std::byte>;

// The map's header: "VBSP", the version, 64 lumps of 16 bytes, the revision.
constexpr std::size_t LumpCount = 64;
constexpr std::size_t LumpTableOffset = 8;
// 8 + 64 * 16 + 4 = 1036 bytes; a lump that starts earlier would lie inside the header.
constexpr std::size_t MapHeaderSize = LumpTableOffset + LumpCount * 16 + 4;
constexpr std::size_t PakfileLump = 40;

constexpr std::uint32_t LocalSignature = 0x04034B50;
constexpr std::uint32_t CentralSignature = 0x02014B50;
constexpr std::uint32_t EndSignature = 0x06054B50;
constexpr std::uint32_t DescriptorSignature = 0x08074B50;
constexpr std::size_t LocalSize = 30;
constexpr std::size_t CentralSize = 46;
constexpr std::size_t EndSize = 22;
// The comment's length is a 16-bit field, which bounds how far back the end record can start.
constexpr std::size_t LongestComment = 0xFFFF;

constexpr std::uint16_t Stored = 0;
constexpr std::uint16_t Lzma = 14;
constexpr std::uint16_t EncryptedFlag = 1 << 0;
constexpr std::uint16_t EndMarkerFlag = 1 << 1;  // for LZMA: the stream ends with a marker
constexpr std::uint16_t DescriptorFlag = 1 << 3;
// Before an LZMA entry's stream: the coder's version (2 bytes), the size of
// its properties (2 bytes, 5), the properties.
constexpr std::size_t LzmaPrologueSize = 4;
constexpr std::size_t LzmaPropertiesSize = 5;

// Builds a little-endian number of up to four bytes: 0x10 0x02 gives 0x0210, which is 528. It does
// no bounds check, so callers must first make sure that `at + size` lies within the bytes.
std::uint32_t Le(View bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}
std::uint32_t Le32(View bytes, std::size_t at) {
    return Le(bytes, at, 4);
}
std::uint16_t Le16(View bytes, std::size_t at) {
    return static_cast<std::uint16_t>(Le(bytes, at, 2));
}

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string TextOf(View bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// 64 bits wide although the table stores 32, so that offset plus length cannot wrap in the bounds
// check.
struct Lump {
    std::uint64_t offset = 0, length = 0;
};

// The standard entry is offset, length, version, fourCC; the variant one
// (Left 4 Dead 2's) version, offset, length, fourCC.
Lump LumpOf(View map, std::size_t index, bool variant) {
    // Lump 40's offset is at 8 + 40 * 16 = 648 in the standard layout and at 652 in the variant,
    // where the version comes first. The length follows four bytes later in both.
    const std::size_t at = LumpTableOffset + index * 16 + (variant ? 4 : 0);
    return {Le32(map, at), Le32(map, at + 4)};
}

// Whether every lump the table gives in this layout lies after the header
// and within the map: read in the wrong layout, offsets and lengths are
// versions and offsets.
bool LayoutFits(View map, bool variant) {
    // A table with nothing but empty lumps gives no evidence for a layout, so it fits neither.
    bool any = false;
    for (std::size_t i = 0; i < LumpCount; ++i) {
        const Lump lump = LumpOf(map, i, variant);
        if (lump.length == 0) {
            continue;
        }
        any = true;
        if (lump.offset < MapHeaderSize || lump.offset + lump.length > map.size()) {
            return false;
        }
    }
    return any;
}

struct CentralRecord {
    std::string name;
    std::uint16_t flags = 0, method = 0;
    std::uint32_t crc = 0, packedSize = 0, size = 0, localOffset = 0;
};

// Carries one reading of a pakfile. Read must run its steps in order: ReadEnd sets the directory's
// place and count, which the later steps use without checking again, and ReadEntry collects the
// spans that CheckOverlaps needs.
class PakfileReader {
public:
    explicit PakfileReader(MapPakfile& pakfile) : pakfile_(pakfile) {}

    void Read(View map) {
        // The size is tested first, so that the signature and the whole lump table can be read
        // without further checks.
        if (map.size() < MapHeaderSize || TextOf(map.first(4)) != "VBSP") {
            Problem("not a map: no VBSP header");
            return;
        }
        // The standard layout is tried first and wins if a table happens to fit both.
        if (LayoutFits(map, false)) {
            pakfile_.variantLayout = false;
        } else if (LayoutFits(map, true)) {
            pakfile_.variantLayout = true;
        } else {
            Problem("the lump table fits neither layout: a lump lies outside the map");
            return;
        }
        const Lump lump = LumpOf(map, PakfileLump, pakfile_.variantLayout);
        pakfile_.offset = static_cast<std::uint32_t>(lump.offset);
        pakfile_.length = static_cast<std::uint32_t>(lump.length);
        // A map without a pakfile is no problem: the result just has no entries. For a lump that
        // is not empty, LayoutFits has already shown that it lies within the map, so taking the
        // subspan below is in bounds.
        if (lump.length == 0) {
            return;
        }
        // The ZIP's offsets count from the lump's start.
        zip_ = map.subspan(pakfile_.offset, pakfile_.length);
        if (!ReadEnd()) {
            return;
        }
        for (const CentralRecord& record : ReadCentralDirectory()) {
            ReadEntry(record);
        }
        CheckOverlaps();
    }

private:
    void Problem(std::string text) { pakfile_.problems.push_back(std::move(text)); }

    // The end record is the last thing in the lump: its comment ends there.
    bool ReadEnd() {
        std::optional<std::size_t> end;
        if (zip_.size() >= EndSize) {
            // The subtraction is capped so that it cannot go below zero: a lump of 100 bytes is
            // searched from 78 down to 0, while a larger one is searched over at most 65535 bytes
            // before its last possible position.
            const std::size_t lowest =
                zip_.size() - EndSize - std::min(zip_.size() - EndSize, LongestComment);
            // The test comes before the decrement, so `at` starts one too high and `lowest` itself
            // is still visited without the unsigned counter wrapping below zero.
            for (std::size_t at = zip_.size() - EndSize + 1; at-- > lowest;) {
                // The signature could also occur inside the comment or other data, so the
                // comment's length must lead exactly to the lump's end. In 100 bytes, a record at
                // 73 with a 5-byte comment fits: 73 + 22 + 5 = 100.
                if (Le32(zip_, at) == EndSignature &&
                    at + EndSize + Le16(zip_, at + 20) == zip_.size()) {
                    end = at;
                    break;
                }
            }
        }
        if (!end) {
            Problem("the pakfile has no end of central directory record at its end");
            return false;
        }
        if (Le16(zip_, *end + 4) != 0 || Le16(zip_, *end + 6) != 0 ||
            Le16(zip_, *end + 8) != Le16(zip_, *end + 10)) {
            Problem("the pakfile's end record speaks of several disks");
        }
        count_ = Le16(zip_, *end + 10);
        centralSize_ = Le32(zip_, *end + 12);
        centralOffset_ = Le32(zip_, *end + 16);
        // Added in 64 bits, as two 32-bit fields could wrap and pass the check below. Passing it
        // is what keeps ReadCentralDirectory's subspan inside the lump.
        const std::uint64_t centralEnd = std::uint64_t{centralOffset_} + centralSize_;
        if (centralEnd > *end) {
            Problem("the central directory (bytes " + std::to_string(centralOffset_) + " to " +
                    std::to_string(centralEnd) + ") runs past its end record at " +
                    std::to_string(*end));
            return false;
        }
        // A gap is reported but does not stop the reading, since the directory itself can still be
        // found.
        if (centralEnd < *end) {
            Problem(std::to_string(*end - centralEnd) +
                    " bytes lie between the central directory and its end record");
        }
        return true;
    }

    // Returns the records read before the first one that is missing or cut short, so their entries
    // are still checked after the directory turns out to be damaged.
    std::vector<CentralRecord> ReadCentralDirectory() {
        std::vector<CentralRecord> records;
        const View central = zip_.subspan(centralOffset_, centralSize_);
        std::size_t at = 0;
        std::set<std::string> seen;
        for (std::size_t i = 0; i < count_; ++i) {
            if (at + CentralSize > central.size() || Le32(central, at) != CentralSignature) {
                Problem("the central directory has no record " + std::to_string(i + 1) + " of " +
                        std::to_string(count_));
                return records;
            }
            const std::size_t nameLength = Le16(central, at + 28);
            // Name, extra field and comment follow the fixed 46 bytes. All three lengths count
            // towards the next record's position, though only the name is kept.
            const std::size_t rest = nameLength + Le16(central, at + 30) + Le16(central, at + 32);
            if (at + CentralSize + rest > central.size()) {
                Problem("the central directory ends inside record " + std::to_string(i + 1));
                return records;
            }
            CentralRecord record;
            record.flags = Le16(central, at + 8);
            record.method = Le16(central, at + 10);
            record.crc = Le32(central, at + 16);
            record.packedSize = Le32(central, at + 20);
            record.size = Le32(central, at + 24);
            record.localOffset = Le32(central, at + 42);
            record.name = TextOf(central.subspan(at + CentralSize, nameLength));
            // A duplicate is reported and still kept as a record, so its own headers and data are
            // checked too.
            if (!seen.insert(record.name).second) {
                Problem(record.name + " is in the pakfile twice");
            }
            records.push_back(std::move(record));
            at += CentralSize + rest;
        }
        // Reached only when the announced number of records was read, so what remains belongs to
        // none of them.
        if (at != central.size()) {
            Problem("the central directory has " + std::to_string(central.size() - at) +
                    " bytes after its " + std::to_string(count_) + " records");
        }
        return records;
    }

    // A local header field against the central directory's; with a data
    // descriptor the local CRC and sizes may be zero.
    bool Agrees(const CentralRecord& record, const char* field, std::uint32_t local,
                std::uint32_t central, bool zeroAllowed) {
        // Zero passes only where the caller allows it: for a CRC or size that a data descriptor
        // supplies later.
        if (local == central || (zeroAllowed && local == 0)) {
            return true;
        }
        Problem(record.name + ": the local header's " + field + " is " + std::to_string(local) +
                ", the central directory's " + std::to_string(central));
        return false;
    }

    // Adds the entry before any check, so that one with unreadable data is still listed, with
    // `decoded` false. The reference stays valid because nothing else is added to the entries
    // during this call.
    void ReadEntry(const CentralRecord& record) {
        PakfileEntry& entry = pakfile_.entries.emplace_back();
        entry.name = record.name;
        entry.method = record.method;
        entry.flags = record.flags;
        entry.crc = record.crc;
        const std::uint64_t local = record.localOffset;
        if (local + LocalSize > zip_.size() || Le32(zip_, record.localOffset) != LocalSignature) {
            Problem(record.name + ": no local header at its offset " + std::to_string(local));
            return;
        }
        const std::size_t nameLength = Le16(zip_, record.localOffset + 26);
        // Uses the local header's own name and extra lengths, which may differ from the central
        // directory's. A header at 0 with an 8-byte name and no extra field puts the data at 38;
        // 100 packed bytes then end at 138.
        const std::uint64_t dataStart =
            local + LocalSize + nameLength + Le16(zip_, record.localOffset + 28);
        const std::uint64_t dataEnd = dataStart + record.packedSize;
        // A name that runs past the lump is not read here; the data's end lies at least as far
        // out, so the check further down reports it.
        if (local + LocalSize + nameLength <= zip_.size()) {
            const std::string localName =
                TextOf(zip_.subspan(record.localOffset + LocalSize, nameLength));
            if (localName != record.name) {
                Problem(record.name + ": its local header names it " + localName);
            }
        }
        const bool descriptor = (record.flags & DescriptorFlag) != 0;
        const std::size_t at = record.localOffset;
        // Agrees stands to the left of && in the lines that follow, so the later fields are
        // compared and reported even after an earlier one disagreed.
        bool localAgrees = Agrees(record, "flags", Le16(zip_, at + 6), record.flags, false);
        localAgrees =
            Agrees(record, "method", Le16(zip_, at + 8), record.method, false) && localAgrees;
        localAgrees =
            Agrees(record, "CRC", Le32(zip_, at + 14), record.crc, descriptor) && localAgrees;
        localAgrees =
            Agrees(record, "compressed size", Le32(zip_, at + 18), record.packedSize, descriptor) &&
            localAgrees;
        localAgrees =
            Agrees(record, "size", Le32(zip_, at + 22), record.size, descriptor) && localAgrees;
        if (dataEnd > zip_.size()) {
            Problem(record.name + ": its data (bytes " + std::to_string(dataStart) + " to " +
                    std::to_string(dataEnd) + ") runs past the end of the lump (" +
                    std::to_string(zip_.size()) + " bytes)");
            return;
        }
        // Grows past the data when a descriptor follows. It stays at the data's end if the
        // descriptor is cut off.
        std::uint64_t end = dataEnd;
        if (descriptor) {
            localAgrees = ReadDescriptor(record, dataEnd, end) && localAgrees;
        }
        if (end > centralOffset_) {
            Problem(record.name + ": its data runs into the central directory at " +
                    std::to_string(centralOffset_));
        }
        // Runs from the local header to the end of the data or descriptor. Entries that returned
        // earlier have no reliable range and take no part in the overlap check.
        spans_.push_back({local, end, record.name});
        Decode(entry, record, zip_.subspan(static_cast<std::size_t>(dataStart), record.packedSize));
        if (entry.decoded) {
            const auto crc = static_cast<std::uint32_t>(
                ::crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                        static_cast<uInt>(entry.data.size())));
            // Matching bytes are not enough: a local header or descriptor that disagrees also
            // makes this false.
            entry.crcRight = crc == record.crc && localAgrees;
            if (crc != record.crc) {
                Problem(record.name + ": its CRC is " + Hex32(record.crc) + ", its bytes' " +
                        Hex32(crc));
            }
        }
    }

    // After the data: a signature (written by most, not all), the CRC and
    // both sizes, which the central directory's must match.
    bool ReadDescriptor(const CentralRecord& record, std::uint64_t at, std::uint64_t& end) {
        // The signature is optional, so the fields begin either here or four bytes further on.
        if (at + 4 <= zip_.size() &&
            Le32(zip_, static_cast<std::size_t>(at)) == DescriptorSignature) {
            at += 4;
        }
        if (at + 12 > zip_.size()) {
            Problem(record.name + ": its data descriptor runs past the end of the lump");
            return false;
        }
        const auto field = [&](std::size_t offset) {
            return Le32(zip_, static_cast<std::size_t>(at + offset));
        };
        // Set before the comparison, so that a descriptor with wrong values still counts as bytes
        // the entry occupies.
        end = at + 12;
        if (field(0) != record.crc || field(4) != record.packedSize || field(8) != record.size) {
            Problem(record.name + ": its data descriptor disagrees with the central directory");
            return false;
        }
        return true;
    }

    // Fills in the data and sets `decoded` only on success. Encrypted entries and methods other
    // than stored and LZMA are left undecoded without a problem, so callers must look at `decoded`
    // before using the data.
    void Decode(PakfileEntry& entry, const CentralRecord& record, View packed) {
        if ((record.flags & EncryptedFlag) != 0) {
            return;
        }
        if (record.method == Stored) {
            if (record.packedSize != record.size) {
                Problem(record.name + ": stored, its compressed size " +
                        std::to_string(record.packedSize) + " is not its size " +
                        std::to_string(record.size));
                return;
            }
            entry.data.assign(packed.begin(), packed.end());
            entry.decoded = true;
            return;
        }
        if (record.method != Lzma) {
            return;
        }
        // At least 4 + 5 = 9 bytes are needed. The properties are then bytes 4 to 8, and the
        // stream starts at 9.
        if (packed.size() < LzmaPrologueSize + LzmaPropertiesSize ||
            Le16(packed, 2) != LzmaPropertiesSize) {
            Problem(record.name + ": its LZMA data does not begin with 5 bytes of properties");
            return;
        }
        const LzmaDecoding decoding =
            DecodeLzma(packed.subspan(LzmaPrologueSize, LzmaPropertiesSize),
                       packed.subspan(LzmaPrologueSize + LzmaPropertiesSize), record.size);
        if (!decoding.data) {
            Problem(record.name + ": " + decoding.problem);
            return;
        }
        entry.data = *decoding.data;
        entry.decoded = true;
        // The data is complete and stays decoded; only the surplus in the compressed size is
        // reported.
        if (decoding.unused != 0) {
            Problem(record.name + ": " + std::to_string(decoding.unused) +
                    " bytes follow its LZMA stream");
        }
        // The flag has to match the stream in both directions, and either mismatch leaves the
        // entry decoded.
        const bool announced = (record.flags & EndMarkerFlag) != 0;
        if (decoding.endMarker && !announced) {
            Problem(record.name + ": its LZMA stream ends with a marker its flags do not announce");
        } else if (!decoding.endMarker && announced) {
            Problem(record.name + ": its flags announce an end marker its LZMA stream lacks");
        }
    }

    // No two entries share a byte, headers included.
    void CheckOverlaps() {
        std::sort(spans_.begin(), spans_.end(),
                  [](const Span& a, const Span& b) { return a.start < b.start; });
        // Keeps the span that reaches farthest, not just the previous one. With spans 0-100, 10-20
        // and 50-60, the third starts after the second ends but still lies within the first. The
        // pointer stays valid because the sorted spans no longer change.
        const Span* farthest = nullptr;
        for (const Span& span : spans_) {
            if (farthest != nullptr && span.start < farthest->end) {
                Problem(farthest->name + " and " + span.name + " share bytes");
            }
            if (farthest == nullptr || span.end > farthest->end) {
                farthest = &span;
            }
        }
    }

    // The end is exclusive, so spans that merely touch share no byte.
    struct Span {
        std::uint64_t start = 0, end = 0;
        std::string name;
    };

    // Owned by the caller, and must outlive the reader.
    MapPakfile& pakfile_;
    View zip_;
    std::size_t count_ = 0;
    std::uint32_t centralOffset_ = 0, centralSize_ = 0;
    std::vector<Span> spans_;
};

}  // namespace

// Returns the first entry of that name, even if the pakfile has it twice, or null if there is
// none. The pointer refers into `entries`, so it is good only while that vector is unchanged and
// alive.
const PakfileEntry* MapPakfile::Find(const std::string& name) const {
    for (const PakfileEntry& entry : entries) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// The result holds copies of names and data, so it does not depend on the map's bytes afterwards.
MapPakfile ReadMapPakfile(const Bytes& map) {
    MapPakfile pakfile;
    PakfileReader(pakfile).Read(map);
    return pakfile;
}

}  // namespace ostrevel::test
