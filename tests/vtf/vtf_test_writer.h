#pragma once

#include <array>
#include <cstdint>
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

// A synthetic VTF of minor version 3 or above: the header, the resource table,
// the low-resolution image, the resources placed before the image, the
// high-resolution image, then the resources placed after it.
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

    // Six faces an environment map frame (7.5 and later), one otherwise.
    unsigned Faces() const { return (flags & 0x4000) != 0 ? 6 : 1; }
};

// The bytes of face `face` of `frame` at mip level `mip` (0 the largest): no
// byte is zero, and no two faces are alike.
Bytes FaceContent(std::uint64_t size, unsigned mip, unsigned frame, unsigned face);

Bytes WriteTestVtf(const TestVtf& vtf);

// Where the high-resolution image data starts in WriteTestVtf's output.
std::uint64_t TestImageStart(const TestVtf& vtf);

// Resources with data: a key-value text, and the compression resource of the
// 7.6 additions with its strength and method fields.
TestResource KeyValueResource(std::string_view text);
TestResource CompressionResource(std::uint16_t strength, std::uint16_t method);
// One that holds its value in the table: a checksum.
TestResource ChecksumResource(std::uint32_t value);

}  // namespace ostrevel::test
