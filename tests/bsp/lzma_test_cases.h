#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The inputs the LZMA tests encode, shared by the unit tests and by the tool
// that hands the same encodings to Python's lzma module.
namespace ostrevel::test {

using LzmaBytes = std::vector<std::byte>;

// The 9 bytes that begin a ZIP entry's LZMA data: version 9.20 of the SDK,
// properties size 5, the properties byte and the dictionary size.
LzmaBytes LzmaPrologue(std::uint8_t properties, std::uint32_t dictionary);

// A 7.5 texture of 8 by 8 DXT1 texels with its mipmaps and a low-resolution
// image after an 80-byte header: 384 bytes.
LzmaBytes TextureLikeBytes();

// Runs of random bytes, of zeros, of text and of copies from up to 1.5 MiB
// back (farther than a 1 MiB dictionary reaches), the same on every platform.
LzmaBytes MixedBytes(std::size_t size);

struct LzmaRoundTripCase {
    std::string name;
    LzmaBytes input;
    std::uint8_t properties;       // of the entry encoded again
    std::uint32_t dictionary;      // its dictionary size
    std::uint32_t keptDictionary;  // the dictionary size written
    // FNV-1a of the entry encoded again, without and with an end marker, as
    // the Linux build writes it and Python's lzma module reads it.
    std::uint64_t digestWithout;
    std::uint64_t digestWith;
};
std::vector<LzmaRoundTripCase> LzmaRoundTripCases();

std::uint64_t Fnv1a(const LzmaBytes& bytes);

}  // namespace ostrevel::test
