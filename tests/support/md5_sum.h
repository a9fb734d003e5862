#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ostrevel::test {

using Md5Sum = std::array<std::uint8_t, 16>;

// MD5 (RFC 1321) of the tests' own, for the readers that check what the
// program wrote: the program's MD5 is one of the things they check.
Md5Sum Md5SumOf(std::span<const std::byte> bytes);

// Lower-case hexadecimal, as md5sum prints a digest.
std::string HexOf(const Md5Sum& sum);

}  // namespace ostrevel::test
