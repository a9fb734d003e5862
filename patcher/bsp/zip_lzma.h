#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrevel {

// A ZIP entry compressed with LZMA (method 14): a 4-byte version and
// properties size, the 5 bytes of LZMA properties, then the raw stream, which
// ends with an end marker where the entry's flags say so (bit 1).
struct ZipLzmaDecoded {
    std::optional<std::vector<std::byte>> bytes;
    std::string problem;  // why not, in plain words
};
ZipLzmaDecoded DecodeZipLzma(std::span<const std::byte> compressed, std::uint64_t size);

// `bytes` compressed again with the properties of `original` (an entry's
// compressed data as DecodeZipLzma took it) and its end marker or none.
ZipLzmaDecoded EncodeZipLzma(std::span<const std::byte> bytes, std::span<const std::byte> original,
                             bool endMarker);

}  // namespace ostrevel
