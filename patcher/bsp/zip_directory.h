#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrevel {

constexpr std::size_t ZipLocalHeaderSize = 30;
constexpr std::size_t ZipCentralHeaderSize = 46;
constexpr std::size_t ZipEndSize = 22;
constexpr std::uint16_t ZipStored = 0;
constexpr std::uint16_t ZipLzma = 14;

// One file of a ZIP archive, as its central directory lists it. Offsets are
// from the start of the archive.
struct ZipEntry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t localOffset = 0;
    std::uint64_t centralOffset = 0;  // where its central header is
};

struct ZipDirectory {
    std::uint64_t centralOffset = 0;
    std::uint64_t centralSize = 0;
    std::uint64_t endOffset = 0;  // where the end record is
    std::vector<ZipEntry> entries;
};

// The end record in the archive's last bytes (`tail`, the last up to 65,557
// bytes of an archive of `size` bytes): where the central directory is.
struct ZipEndRead {
    std::optional<ZipDirectory> directory;  // without its entries yet
    std::string problem;
};
ZipEndRead FindZipEnd(std::span<const std::byte> tail, std::uint64_t size);

// The entries of the central directory (`central`, as FindZipEnd located it).
std::string ReadZipEntries(std::span<const std::byte> central, ZipDirectory& directory);

// A local header (`bytes`: its 30 bytes and its name) that agrees with the
// central directory's entry: the offset of the entry's data from the start
// of the local header, or the disagreement.
struct ZipLocalRead {
    std::uint64_t dataOffset = 0;
    std::string problem;
};
ZipLocalRead CheckZipLocal(std::span<const std::byte> bytes, const ZipEntry& entry);

}  // namespace ostrevel
