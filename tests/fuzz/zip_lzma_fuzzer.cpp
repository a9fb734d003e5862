// libFuzzer entry: a ZIP entry's LZMA data after 7 bytes that say how to
// read it: the size its headers give (32 bits, little-endian), how much of it
// a prefix decode wants (16 bits), and whether it is encoded again with an
// end marker (bit 0). Whatever the bytes, nothing crashes; what decodes is
// encoded again, with no larger dictionary, and decodes to the same bytes;
// the prefix decode agrees with the whole one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "patcher/bsp/zip_lzma.h"

namespace {

void Require(bool promise, const char* what) {
    if (!promise) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

std::uint32_t Little(std::span<const std::byte> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace ostrevel;
    const std::span<const std::byte> input{reinterpret_cast<const std::byte*>(data), size};
    if (input.size() < 7) {
        return 0;
    }
    const std::uint32_t decodedSize = Little(input.first(4));
    const std::size_t want = Little(input.subspan(4, 2));
    const bool endMarker = (input[6] & std::byte{1}) != std::byte{0};
    const std::span<const std::byte> entry = input.subspan(7);
    // Larger sizes only take longer to refuse.
    if (decodedSize > (1U << 20)) {
        return 0;
    }

    const ZipLzmaDecoded whole = DecodeZipLzma(entry, decodedSize);
    const ZipLzmaDecoded prefix = DecodeZipLzmaPrefix(entry, decodedSize, want);
    Require(!whole.error && !prefix.error, "no memory error without a failing allocator");
    Require(whole.bytes.has_value() == whole.problem.empty(), "bytes or a problem, never both");
    Require(prefix.bytes.has_value() == prefix.problem.empty(), "bytes or a problem, never both");
    if (want >= decodedSize) {
        Require(prefix.problem == whole.problem && prefix.bytes == whole.bytes,
                "a prefix of everything is the whole decoding");
    }
    if (prefix.bytes) {
        Require(prefix.bytes->size() == std::min<std::size_t>(want, decodedSize),
                "a prefix is as long as asked");
    }
    if (!whole.bytes) {
        return 0;
    }
    Require(whole.bytes->size() == decodedSize, "decoded to the size the headers give");
    Require(prefix.bytes &&
                std::equal(prefix.bytes->begin(), prefix.bytes->end(), whole.bytes->begin()),
            "a prefix is the whole decoding's first bytes");

    const ZipLzmaDecoded encoded = EncodeZipLzma(*whole.bytes, entry, endMarker);
    Require(encoded.bytes.has_value(), "what decodes is encoded again");
    Require(std::equal(entry.begin(), entry.begin() + 5, encoded.bytes->begin()),
            "the version, the properties' size and byte are kept");
    Require(Little(std::span(*encoded.bytes).subspan(5, 4)) <= Little(entry.subspan(5, 4)),
            "no larger dictionary than the entry's");
    const ZipLzmaDecoded again = DecodeZipLzma(*encoded.bytes, decodedSize);
    Require(again.bytes == whole.bytes, "encoded again, it decodes to the same bytes");
    return 0;
}
