#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrevel {

// The CRC-32 a VPK keeps of an entry's data.
std::uint32_t VpkCrcOf(std::span<const std::byte> data, std::uint32_t crc = 0);

// The CRC-32 of `length` bytes whose CRC was `crc` once the byte at
// `position` changes by `difference` (old XOR new), computed without the
// bytes: a CRC is linear in its data.
std::uint32_t VpkCrcAfterChange(std::uint32_t crc, std::uint64_t length, std::uint64_t position,
                                std::byte difference);

}  // namespace ostrevel
