#include "zip_directory.h"

#include <cstring>

#include "patcher/bytes/little_endian.h"

namespace ostrevel {
namespace {

constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;

}  // namespace

ZipEndRead FindZipEnd(std::span<const std::byte> tail, std::uint64_t size) {
    if (tail.size() < ZipEndSize) {
        return {std::nullopt, "its pakfile is too short to be a ZIP archive"};
    }
    for (std::size_t at = tail.size() - ZipEndSize + 1; at-- > 0;) {
        if (LoadLe32(tail, at) != EndSignature) {
            continue;
        }
        ZipDirectory directory;
        directory.centralSize = LoadLe32(tail, at + 12);
        directory.centralOffset = LoadLe32(tail, at + 16);
        const std::uint64_t endOffset = size - (tail.size() - at);
        if (LoadLe16(tail, at + 4) != 0 || LoadLe16(tail, at + 6) != 0) {
            return {std::nullopt, "its pakfile spans several disks"};
        }
        if (directory.centralOffset + directory.centralSize > endOffset) {
            return {std::nullopt, "its pakfile's central directory lies outside it"};
        }
        directory.endOffset = endOffset;
        return {directory, {}};
    }
    return {std::nullopt, "its pakfile has no ZIP end record"};
}

std::string ReadZipEntries(std::span<const std::byte> central, ZipDirectory& directory) {
    directory.entries.clear();
    std::size_t at = 0;
    while (at < central.size()) {
        if (central.size() - at < ZipCentralHeaderSize ||
            LoadLe32(central, at) != CentralSignature) {
            return "its pakfile's central directory does not hold together";
        }
        ZipEntry entry;
        entry.flags = LoadLe16(central, at + 8);
        entry.method = LoadLe16(central, at + 10);
        entry.crc = LoadLe32(central, at + 16);
        entry.compressedSize = LoadLe32(central, at + 20);
        entry.size = LoadLe32(central, at + 24);
        const std::size_t nameLength = LoadLe16(central, at + 28);
        const std::size_t extraLength = LoadLe16(central, at + 30);
        const std::size_t commentLength = LoadLe16(central, at + 32);
        entry.localOffset = LoadLe32(central, at + 42);
        const std::size_t whole = ZipCentralHeaderSize + nameLength + extraLength + commentLength;
        if (central.size() - at < whole) {
            return "its pakfile's central directory does not hold together";
        }
        entry.name.assign(reinterpret_cast<const char*>(central.data() + at + ZipCentralHeaderSize),
                          nameLength);
        entry.centralOffset = directory.centralOffset + at;
        directory.entries.push_back(std::move(entry));
        at += whole;
    }
    return {};
}

ZipLocalRead CheckZipLocal(std::span<const std::byte> bytes, const ZipEntry& entry) {
    if (bytes.size() < ZipLocalHeaderSize + entry.name.size() ||
        LoadLe32(bytes, 0) != LocalSignature) {
        return {0, "its local header is not where the central directory says"};
    }
    const std::size_t nameLength = LoadLe16(bytes, 26);
    if (LoadLe16(bytes, 6) != entry.flags || LoadLe16(bytes, 8) != entry.method ||
        LoadLe32(bytes, 14) != entry.crc || LoadLe32(bytes, 18) != entry.compressedSize ||
        LoadLe32(bytes, 22) != entry.size || nameLength != entry.name.size() ||
        std::memcmp(bytes.data() + ZipLocalHeaderSize, entry.name.data(), nameLength) != 0) {
        return {0, "its local and central headers disagree"};
    }
    return {ZipLocalHeaderSize + nameLength + LoadLe16(bytes, 28), {}};
}

}  // namespace ostrevel
