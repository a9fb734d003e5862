// Textures in the formats that only 7.6 defines (R8, BC7, BC6H), rewritten by
// HexFile in a format 7.4 defines and read back with the tests' own reader:
// every pixel as the block decoders (checked against Pillow) decode it,
// clipped to the image, in the same place of the same face of the same frame
// and mip level, and everything else as a 7.4 writer would have it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/case_name.h"
#include "patcher/run/patch_file.h"
#include "patcher/vtf/bc6h_decoder.h"
#include "patcher/vtf/bc7_decoder.h"
#include "support/patch_path.h"
#include "support/temp_tree.h"
#include "vtf_expectations.h"
#include "vtf_test_reader.h"
#include "vtf_test_writer.h"

namespace ostrevel::test {
namespace {

constexpr std::uint32_t AlphaFlags = 0x1000 | 0x2000;

TestVtf Texture(std::int32_t format, std::uint16_t width, std::uint16_t height,
                std::uint16_t frames, std::uint8_t mips) {
    TestVtf vtf;
    vtf.minor = 6;
    vtf.flags = 0x0100 | 0x2000;  // no mipmap clamping; eight-bit alpha
    vtf.format = format;
    vtf.width = width;
    vtf.height = height;
    vtf.frames = frames;
    vtf.mips = mips;
    return vtf;
}

TestVtf CubeMap(TestVtf vtf) {
    vtf.flags |= 0x4000;
    return vtf;
}

TestVtf Minor5(TestVtf vtf) {
    vtf.minor = 5;
    return vtf;
}

// One face of `width` x `height` x `depth` pixels, decoded from the source
// format as a 7.4 reader then reads it: RGBA8888 or RGBA16161616F, slice after
// slice, row after row.
Bytes DecodedFace(std::int32_t format, std::uint32_t width, std::uint32_t height,
                  std::uint32_t depth, const Bytes& source) {
    const std::size_t pixelBytes = format == Bc6h ? 8 : 4;
    Bytes face(std::size_t{width} * height * depth * pixelBytes);
    const std::uint32_t across = (width + 3) / 4;
    const std::uint32_t down = (height + 3) / 4;
    for (std::uint32_t z = 0; z < depth; ++z) {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                std::byte* pixel =
                    face.data() + ((std::size_t{z} * height + y) * width + x) * pixelBytes;
                if (format == R8) {
                    pixel[0] = source[(std::size_t{z} * height + y) * width + x];
                    pixel[3] = std::byte{255};
                    continue;
                }
                const std::size_t block = ((std::size_t{z} * down + y / 4) * across + x / 4) * 16;
                const std::span<const std::byte, 16> bytes(source.data() + block, 16);
                const std::size_t texel = (y % 4) * 4 + x % 4;
                if (format == Bc7) {
                    const Bc7Texels texels = DecodeBc7Block(bytes);
                    std::memcpy(pixel, &texels[texel], 4);
                } else {
                    const Bc6hTexels texels = DecodeBc6hBlock(bytes, true);
                    for (std::size_t channel = 0; channel < 4; ++channel) {
                        const std::uint16_t half = texels[texel][channel];
                        pixel[2 * channel] = std::byte(half & 0xFF);
                        pixel[2 * channel + 1] = std::byte(half >> 8);
                    }
                }
            }
        }
    }
    return face;
}

struct LoweredCase {
    const char* name;
    TestVtf vtf;
};

void PrintTo(const LoweredCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

const LoweredCase LoweredCases[] = {
    {"Bc7Plain", Texture(Bc7, 16, 16, 1, 5)},
    {"Bc7OddSizesTwoFrames", With(Texture(Bc7, 13, 7, 2, 4), {}, {KeyValueResource("after")})},
    {"Bc7CubeMapDeflate",
     Compressed(With(CubeMap(Texture(Bc7, 8, 8, 1, 4)), {KeyValueResource("before")},
                     {KeyValueResource("after")}),
                Deflate)},
    {"Bc7Of75", Minor5(Texture(Bc7, 4, 4, 1, 1))},
    {"Bc6hZstandardFrames", Compressed(Texture(Bc6h, 12, 20, 3, 5), Zstandard)},
    {"Bc6hCubeMap", With(CubeMap(Texture(Bc6h, 16, 16, 2, 5)), {ChecksumResource(0xC0FFEE)}, {})},
    {"Bc6hVolume", Volume(Texture(Bc6h, 8, 8, 1, 4), 4)},
    {"R8Plain", With(Texture(R8, 33, 17, 1, 6), {}, {KeyValueResource("kv")})},
    {"R8CubeMapZstandard", Compressed(CubeMap(Texture(R8, 16, 16, 1, 5)), Zstandard)},
    {"R8VolumeDeflate", Compressed(Volume(Texture(R8, 5, 3, 2, 3), 3), Deflate)},
    // Rows of blocks that span many of the decompressor's 1 MB pieces.
    {"Bc7LargeDeflate", Compressed(Texture(Bc7, 2048, 1024, 1, 1), Deflate)},
};

class LoweredTexture : public testing::TestWithParam<LoweredCase> {};

TEST_P(LoweredTexture, HoldsTheSamePixelsInA74Format) {
    const TestVtf& vtf = GetParam().vtf;
    TestVtf plain = vtf;
    plain.compression.reset();
    const ReadVtf source = ReadTestVtf(WriteTestVtf(plain));
    TempTree tree;
    tree.WriteFile("t.vtf", WriteTestVtf(vtf));

    const PatchOutcome outcome =
        HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write);

    ASSERT_EQ(outcome.result, PatchResult::Hexed) << outcome.skipReason;
    const Bytes converted = tree.ReadFile("t.vtf");
    const ReadVtf after = ReadTestVtf(converted);
    ExpectLoadsIn74(converted);
    const bool cubeMap = source.faces == 6;
    EXPECT_EQ(after.minor, 4u);
    EXPECT_EQ(after.faces, cubeMap ? 7u : 1u);
    ASSERT_EQ(after.images.size(), source.images.size());
    for (std::size_t mip = 0; mip < after.images.size(); ++mip) {
        const auto level = [mip](unsigned size) { return std::max(1u, size >> mip); };
        const std::uint32_t width = level(vtf.width);
        const std::uint32_t height = level(vtf.height);
        const std::uint32_t depth = level(std::max<unsigned>(1, vtf.depth));
        for (std::size_t frame = 0; frame < after.images[mip].size(); ++frame) {
            const auto& faces = after.images[mip][frame];
            for (std::size_t face = 0; face < source.faces; ++face) {
                EXPECT_EQ(faces[face], DecodedFace(vtf.format, width, height, depth,
                                                   source.images[mip][frame][face]))
                    << "mip " << mip << " frame " << frame << " face " << face;
            }
            if (cubeMap) {
                EXPECT_EQ(faces[6], Bytes(faces[0].size())) << "mip " << mip << " frame " << frame;
            }
        }
    }
    // A 7.4 texture in the lowered format, the thumbnail and every resource
    // kept; the alpha flags kept only where the alpha was kept.
    std::int32_t format = 0;
    std::uint32_t flags = 0;
    std::memcpy(&format, converted.data() + 52, 4);
    std::memcpy(&flags, converted.data() + 20, 4);
    EXPECT_EQ(format, vtf.format == Bc6h ? Rgba16161616F : Rgba8888);
    EXPECT_EQ(flags, vtf.format == Bc7 ? vtf.flags : vtf.flags & ~AlphaFlags);
    EXPECT_EQ(after.lowRes, source.lowRes);
    ExpectSameResources(after, ReadTestVtf(WriteTestVtf(plain)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), {}), 1);
    EXPECT_EQ(HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write).result,
              PatchResult::Unchanged);
}

// Users who would rather re-encode such textures themselves leave them alone;
// a dry run, on a file found as the search finds it, predicts the rewrite and
// writes nothing.
TEST_P(LoweredTexture, IsLeftAloneWhenAskedAndByADryRun) {
    const Bytes original = WriteTestVtf(GetParam().vtf);
    TempTree tree;
    tree.WriteFile("t.vtf", original);

    PatchOptions keep;
    keep.lowerNewerFormats = false;
    const PatchOutcome kept = HexFile(platform::NativeFileSystem(),
                                      platform::FileRef::AtPath(tree.PathOf("t.vtf")), keep);
    EXPECT_EQ(kept.result, PatchResult::Skipped);
    EXPECT_NE(kept.skipReason.find("image format " + std::to_string(GetParam().vtf.format)),
              std::string::npos)
        << kept.skipReason;

    platform::FileRef found = platform::FileRef::AtPath(tree.PathOf("t.vtf"));
    found.listedAsFile = true;
    PatchOptions dryRun;
    dryRun.mode = PatchMode::DryRun;
    const PatchOutcome predicted = HexFile(platform::NativeFileSystem(), found, dryRun);
    EXPECT_EQ(predicted.result, PatchResult::Hexed) << predicted.skipReason;
    EXPECT_EQ(tree.ReadFile("t.vtf"), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Textures, LoweredTexture, testing::ValuesIn(LoweredCases),
                         CaseName<LoweredCase>);

}  // namespace
}  // namespace ostrevel::test
