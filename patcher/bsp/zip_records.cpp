/*
 * Reads and overwrites little-endian numbers at fixed offsets in ZIP records the caller holds in
 * memory; each record must already reach past the last field touched.
 */
#include "zip_records.h"

#include "patcher/bytes/little_endian.h"

namespace ostrevel {

std::uint64_t ZipLocalHeaderLength(std::span<const std::byte> fixed) {
    // The two 16-bit lengths at 26 and 28 are added to the fixed part: 9 and 4 there give the
    // fixed size plus 13.
    return ZipLocalHeaderSize + std::uint64_t{LoadLe16(fixed, 26)} + LoadLe16(fixed, 28);
}

void SetZipLocalSizes(std::span<std::byte> local, std::uint32_t crc, std::uint32_t compressedSize,
                      std::uint32_t size) {
    StoreLe32(local, ZipLocalCrcOffset, crc);
    StoreLe32(local, 18, compressedSize);
    StoreLe32(local, 22, size);
}

void SetZipCentralEntry(std::span<std::byte> central, std::size_t at, std::uint32_t crc,
                        std::uint32_t compressedSize, std::uint32_t size,
                        std::uint32_t localOffset) {
    // Offsets count from `at`, not from the start of the directory.
    StoreLe32(central, at + ZipCentralCrcOffset, crc);
    StoreLe32(central, at + 20, compressedSize);
    StoreLe32(central, at + 24, size);
    StoreLe32(central, at + 42, localOffset);
}

void SetZipEndCentralOffset(std::span<std::byte> end, std::uint32_t centralOffset) {
    StoreLe32(end, 16, centralOffset);
}

}  // namespace ostrevel
