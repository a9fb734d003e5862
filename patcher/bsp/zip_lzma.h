#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace ostrevel {

// Where the LZMA coder's own tables and match finder come from (the bytes it
// hands back are vectors, whose failure throws std::bad_alloc as usual). The
// C heap unless a test counts or refuses; a null from Allocate is memory the
// system would not give.
class LzmaMemory {
public:
    virtual void* Allocate(std::size_t size) noexcept = 0;
    virtual void Release(void* address) noexcept = 0;

protected:
    ~LzmaMemory() = default;
};
LzmaMemory& HeapLzmaMemory();

// A ZIP entry compressed with LZMA (method 14): a 4-byte version and
// properties size, the 5 bytes of LZMA properties, then the raw stream, which
// ends with an end marker where the entry's flags say so (bit 1).
// Either `bytes`, or `problem` (the data is not what its headers say), or
// `error` (std::errc::not_enough_memory: the coder could not have its memory,
// which says nothing about the data).
struct ZipLzmaDecoded {
    std::optional<std::vector<std::byte>> bytes;
    std::string problem;  // why not, in plain words
    std::error_code error;
};

// The entry decoded whole: exactly `size` bytes, after which the stream ends,
// with an end marker or without one.
ZipLzmaDecoded DecodeZipLzma(std::span<const std::byte> compressed, std::uint64_t size,
                             LzmaMemory& memory = HeapLzmaMemory());

// The first min(want, size) bytes of the entry decoded, the rest left
// unread: nothing is allocated for the dictionary or for the whole entry.
// With want >= size the same as DecodeZipLzma.
ZipLzmaDecoded DecodeZipLzmaPrefix(std::span<const std::byte> compressed, std::uint64_t size,
                                   std::size_t want, LzmaMemory& memory = HeapLzmaMemory());

// `bytes` compressed again with the properties of `original` (an entry's
// compressed data as DecodeZipLzma took it) and its end marker or none. The
// dictionary is no larger than `bytes` needs: an entry whose dictionary
// already fits keeps its 5 bytes of properties as they are; a larger one is
// written as the smallest of the sizes 2^n and 3 * 2^(n-1), from 4 KiB, that
// holds all of `bytes` (at most 1 GiB, the most the encoder takes). The
// output depends on nothing but the arguments.
ZipLzmaDecoded EncodeZipLzma(std::span<const std::byte> bytes, std::span<const std::byte> original,
                             bool endMarker, LzmaMemory& memory = HeapLzmaMemory());

}  // namespace ostrevel
