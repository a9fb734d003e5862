#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/bytes.h"

namespace ostrevel::test {

struct LzmaDecoding {
    std::optional<Bytes> data;  // exactly the size asked for; absent when the stream is not that
    bool endMarker = false;     // the stream ends with an end marker
    std::size_t unused = 0;     // bytes after the end of the stream
    std::string problem;        // why there is no data
};

// An LZMA stream decoded to `size` bytes with the coder its 5 properties bytes
// describe; the stream may end with an end marker or stop at `size`. Natively
// liblzma decodes it; the Windows build, which has no liblzma, uses the LZMA
// SDK's decoder directly.
LzmaDecoding DecodeLzma(std::span<const std::byte> properties, std::span<const std::byte> stream,
                        std::uint64_t size);

// Larger entries are refused rather than decoded: no test writes one.
inline constexpr std::uint64_t LzmaDecodeLimit = std::uint64_t{256} << 20;

}  // namespace ostrevel::test
