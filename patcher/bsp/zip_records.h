#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zip_directory.h"

namespace ostrevel {

// The fields of a ZIP archive's records that a run changes when it writes an
// entry anew or moves the archive: a local header's CRC and sizes, a central
// header's and its local header's offset, the end record's central directory
// offset. Pure: the bytes only, edited where they lie.

// Where a local header's CRC lies: what a relabel in place changes, and the
// same in a central header.
constexpr std::size_t ZipLocalCrcOffset = 14;
constexpr std::size_t ZipCentralCrcOffset = 16;

// The whole length of a local header, its name and extra field included,
// from its first ZipLocalHeaderSize bytes.
std::uint64_t ZipLocalHeaderLength(std::span<const std::byte> fixed);

// A local header (its first ZipLocalHeaderSize bytes at least) given the CRC
// and sizes of the data that follows it.
void SetZipLocalSizes(std::span<std::byte> local, std::uint32_t crc, std::uint32_t compressedSize,
                      std::uint32_t size);

// The central header at `at` of a central directory (as read) given the CRC
// and sizes of its entry and the offset of its local header.
void SetZipCentralEntry(std::span<std::byte> central, std::size_t at, std::uint32_t crc,
                        std::uint32_t compressedSize, std::uint32_t size,
                        std::uint32_t localOffset);

// The end record (as read) given where the central directory begins.
void SetZipEndCentralOffset(std::span<std::byte> end, std::uint32_t centralOffset);

}  // namespace ostrevel
