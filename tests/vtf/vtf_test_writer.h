#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "support/temp_tree.h"
#include "vtf_test_image.h"

namespace ostrevel::test {

struct TestResource {
    std::array<std::uint8_t, 3> tag{};
    std::uint8_t flags = 0;
    std::uint32_t inlineValue = 0;  // for flag 0x02
    Bytes data;                     // written after a 32-bit length
};

inline constexpr std::uint16_t Deflate = 8;
inline constexpr std::uint16_t Zstandard = 93;

// Image data stored compressed, as the 7.6 additions do: one chunk for each
// face of each frame of each mip level, in stored order, compressed on its
// own (zlib's compress2, or ZSTD_compress), and the compression resource
// listing their sizes.
struct TestCompression {
    std::uint16_t method = Deflate;  // other values are written as they are, with Deflate data
    std::uint16_t strength = 6;      // 0: the chunks are stored as they are
    bool firstVersion = false;       // a 32-bit strength of -1 and no method field
    bool beforeImage = false;        // the resource's data before the image data, not after
    // Zstandard only, when not 0: each chunk written as a streaming
    // compressor writes it when not told the input's size, with no content
    // size and a window of 2^streamWindowLog bytes, however small the chunk.
    int streamWindowLog = 0;
    // Faults to write: changes to the chunks before they are compressed, to the
    // compressed chunks, and to the sizes the resource lists.
    std::function<void(std::vector<Bytes>&)> alterRaw = nullptr;
    std::function<void(std::vector<Bytes>&)> alterCompressed = nullptr;
    std::function<void(std::vector<std::uint32_t>&)> alterSizes = nullptr;
};

// A synthetic VTF of minor version 3 or above: the header, the resource table,
// the low-resolution image, the resources placed before the image, the
// high-resolution image, then the resources placed after it. The compression
// resource, when there is one, is the last before the image or the first
// after it.
struct TestVtf {
    std::uint32_t minor = 5;
    std::uint32_t flags = 0x4000;  // an environment map
    std::int32_t format = Rgba8888;
    std::uint16_t width = 8;
    std::uint16_t height = 8;
    std::uint16_t depth = 1;
    std::uint16_t frames = 1;
    std::uint16_t firstFrame = 0;
    std::uint8_t mips = 1;
    bool lowRes = true;  // an 8x8 DXT1 thumbnail
    std::vector<TestResource> before;
    std::vector<TestResource> after;
    std::optional<TestCompression> compression;
    // 37 and 38 hold ATI2N and ATI1N, as writers that keep the 7.4 readers'
    // numbers in every version write them.
    bool numbered74 = false;
    // The table in the order 7.4 readers search it in (ascending tags read as
    // little-endian numbers), as writers of 7.4 list it, rather than in the
    // order of the data.
    bool tableInSearchOrder = false;

    // Six faces an environment map frame (7.5 and later), one otherwise.
    unsigned Faces() const { return (flags & 0x4000) != 0 ? 6 : 1; }
};

// The bytes of face `face` of `frame` at mip level `mip` (0 the largest): no
// byte is zero, and no two faces are alike.
Bytes FaceContent(std::uint64_t size, unsigned mip, unsigned frame, unsigned face);

Bytes WriteTestVtf(const TestVtf& vtf);

// The same texture with other resources, compressed, or as a volume.
TestVtf With(TestVtf vtf, std::vector<TestResource> before, std::vector<TestResource> after);
TestVtf Compressed(TestVtf vtf, TestCompression compression);
TestVtf Compressed(TestVtf vtf, std::uint16_t method);
TestVtf Volume(TestVtf vtf, std::uint16_t depth);

// Where the high-resolution image data starts in WriteTestVtf's output.
std::uint64_t TestImageStart(const TestVtf& vtf);

// Resources with data: a key-value text, and the compression resource of the
// 7.6 additions with its strength and method fields.
TestResource KeyValueResource(std::string_view text);
TestResource CompressionResource(std::uint16_t strength, std::uint16_t method);
// One that holds its value in the table: a checksum.
TestResource ChecksumResource(std::uint32_t value);

}  // namespace ostrevel::test
