// Textures whose image data is compressed (the 7.6 additions), lowered by
// HexFile and read back with the tests' own reader against the same texture
// written uncompressed.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/case_name.h"
#include "patcher/run/patch_file.h"
#include "support/patch_path.h"
#include "support/temp_tree.h"
#include "vtf_expectations.h"
#include "vtf_test_reader.h"
#include "vtf_test_writer.h"

namespace ostrevel::test {
namespace {

TestVtf Texture(std::int32_t format, std::uint16_t width, std::uint16_t height,
                std::uint16_t frames, std::uint8_t mips, bool lowRes) {
    TestVtf vtf;
    vtf.minor = 6;
    vtf.flags = 0x0100;
    vtf.format = format;
    vtf.width = width;
    vtf.height = height;
    vtf.frames = frames;
    vtf.mips = mips;
    vtf.lowRes = lowRes;
    return vtf;
}

TestVtf CubeMap(std::int32_t format, std::uint16_t side, std::uint16_t frames, std::uint8_t mips) {
    TestVtf vtf = Texture(format, side, side, frames, mips, true);
    vtf.flags = 0x4000;
    return vtf;
}

struct RoundTripCase {
    const char* name;
    TestVtf vtf;
};

void PrintTo(const RoundTripCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

TestVtf FirstFrameFFFF(TestVtf vtf) {
    vtf.firstFrame = 0xFFFF;
    return vtf;
}

const RoundTripCase RoundTripCases[] = {
    {"Rgba8888Deflate",
     Compressed(With(Texture(Rgba8888, 16, 8, 1, 5, true), {}, {KeyValueResource("after")}),
                Deflate)},
    {"Bgr888TwoFramesZstandard",
     Compressed(With(Texture(Bgr888, 12, 20, 2, 5, false), {ChecksumResource(0xC0FFEE)},
                     {KeyValueResource("a"), KeyValueResource("second")}),
                Zstandard)},
    {"I8FirstVersionOfTheResource",
     Compressed(Texture(I8, 32, 32, 1, 6, true), TestCompression{.firstVersion = true})},
    {"Dxt1OnePixelZstandard", Compressed(Texture(Dxt1, 1, 1, 1, 1, true), Zstandard)},
    {"Dxt3ThreeFramesDeflate", Compressed(Texture(Dxt3, 16, 16, 3, 5, false), Deflate)},
    {"Dxt5CubeMapFirstFrameFFFFDeflate",
     Compressed(FirstFrameFFFF(With(CubeMap(Dxt5, 32, 2, 6), {}, {KeyValueResource("kv")})),
                Deflate)},
    {"Dxt5CubeMapZstandardResourcesBeforeAndAfter",
     Compressed(With(CubeMap(Dxt5, 16, 1, 5), {KeyValueResource("before")},
                     {KeyValueResource("after"), ChecksumResource(7)}),
                Zstandard)},
    {"Rgba16161616FCubeMapDeflate", Compressed(CubeMap(Rgba16161616F, 8, 1, 4), Deflate)},
    {"Rgba32323232FVolumeDeflate",
     Compressed(Volume(Texture(Rgba32323232F, 8, 8, 1, 4, true), 4), Deflate)},
    {"CompressionResourceBeforeTheImage",
     Compressed(With(Texture(Dxt5, 64, 32, 1, 7, true), {KeyValueResource("before")},
                     {KeyValueResource("after")}),
                TestCompression{.method = Zstandard, .beforeImage = true})},
    // A chunk that spans many of the decompressor's 1 MB pieces.
    {"LargeChunkDeflate", Compressed(Texture(Rgba8888, 1000, 700, 1, 1, false), Deflate)},
    // Frames as a streaming compressor writes them: no content size, and a
    // window far larger than any chunk (level 3's 2 MB; 128 MB as --long=27).
    {"ZstandardStreamsWithTheDefaultWindow",
     Compressed(Texture(Rgba8888, 256, 256, 1, 9, true),
                TestCompression{.method = Zstandard, .streamWindowLog = 21})},
    {"ZstandardCubeMapStreamsDeclaringA128MBWindow",
     Compressed(CubeMap(Dxt5, 64, 1, 7),
                TestCompression{.method = Zstandard, .streamWindowLog = 27})},
};

class CompressedTexture : public testing::TestWithParam<RoundTripCase> {};

TEST_P(CompressedTexture, LowersToTheSameImagesUncompressed) {
    const TestVtf& vtf = GetParam().vtf;
    TestVtf plain = vtf;
    plain.compression.reset();
    const ReadVtf expected = ReadTestVtf(WriteTestVtf(plain));
    TempTree tree;
    const Bytes original = WriteTestVtf(vtf);
    tree.WriteFile("t.vtf", original);

    const PatchOutcome outcome =
        HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write);

    ASSERT_EQ(outcome.result, PatchResult::Hexed) << outcome.skipReason;
    const Bytes converted = tree.ReadFile("t.vtf");
    const ReadVtf after = ReadTestVtf(converted);
    ExpectLoadsIn74(converted);
    EXPECT_EQ(after.minor, 4u);
    const bool cubeMap = expected.faces == 6;
    EXPECT_EQ(after.faces, cubeMap ? 7u : 1u);
    ASSERT_EQ(after.images.size(), expected.images.size());
    for (std::size_t mip = 0; mip < after.images.size(); ++mip) {
        ASSERT_EQ(after.images[mip].size(), expected.images[mip].size());
        for (std::size_t frame = 0; frame < after.images[mip].size(); ++frame) {
            const auto& faces = after.images[mip][frame];
            for (std::size_t face = 0; face < expected.faces; ++face) {
                EXPECT_EQ(faces[face], expected.images[mip][frame][face])
                    << "mip " << mip << " frame " << frame << " face " << face;
            }
            if (cubeMap) {
                EXPECT_EQ(faces[6], Bytes(faces[0].size())) << "mip " << mip << " frame " << frame;
            }
        }
    }
    // Every resource but the compression resource, in search order, with its data.
    ExpectSameResources(after, expected);
    EXPECT_EQ(after.lowRes, expected.lowRes);
    EXPECT_EQ(after.firstFrame, vtf.firstFrame == 0xFFFF ? 0 : vtf.firstFrame);
    if (!cubeMap) {
        // Nothing else differs from the texture written as 7.4 in the first place.
        TestVtf lowered = plain;
        lowered.minor = 4;
        lowered.tableInSearchOrder = true;
        EXPECT_EQ(converted, WriteTestVtf(lowered));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), {}), 1);
    EXPECT_EQ(HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::Write).result,
              PatchResult::Unchanged);
}

TEST_P(CompressedTexture, DryRunPredictsAndWritesNothing) {
    const TestVtf& vtf = GetParam().vtf;
    TempTree tree;
    const Bytes original = WriteTestVtf(vtf);
    tree.WriteFile("t.vtf", original);

    const PatchOutcome outcome =
        HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), PatchMode::DryRun);

    EXPECT_EQ(outcome.result, PatchResult::Hexed);
    EXPECT_EQ(tree.ReadFile("t.vtf"), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Textures, CompressedTexture, testing::ValuesIn(RoundTripCases),
                         CaseName<RoundTripCase>);

struct FaultCase {
    const char* name;
    TestVtf vtf;
    const char* reasonHas;
};

void PrintTo(const FaultCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

TestVtf Faulty(std::uint16_t method, TestCompression compression) {
    compression.method = method;
    return Compressed(With(Texture(Dxt5, 16, 16, 2, 3, true), {}, {KeyValueResource("kv")}),
                      std::move(compression));
}

void Truncate(std::vector<Bytes>& chunks) {
    chunks[1].resize(chunks[1].size() - 3);
}

void AppendBytes(std::vector<Bytes>& chunks) {
    chunks[2].insert(chunks[2].end(), 5, std::byte{0x5A});
}

const FaultCase FaultCases[] = {
    {"TruncatedDeflateChunk", Faulty(Deflate, {.alterCompressed = Truncate}), "ends before"},
    {"TruncatedZstandardChunk", Faulty(Zstandard, {.alterCompressed = Truncate}), "ends before"},
    {"DeflateChunkWithBytesAfterItsStream", Faulty(Deflate, {.alterCompressed = AppendBytes}),
     "after the end of its compressed stream"},
    {"ZstandardChunkWithBytesAfterItsStream", Faulty(Zstandard, {.alterCompressed = AppendBytes}),
     "after the end of its compressed stream"},
    {"ChunkOneByteShortWhenDecompressed",
     Faulty(Deflate, {.alterRaw = [](std::vector<Bytes>& c) { c[3].pop_back(); }}),
     "chunk 4 decompresses to 63 bytes, not the 64"},
    {"ChunkOneByteLongWhenDecompressed",
     Faulty(Zstandard, {.alterRaw = [](std::vector<Bytes>& c) { c[0].push_back(std::byte{1}); }}),
     "chunk 1 decompresses to more than the 16 bytes"},
    // 64 MB of zeros in a few kilobytes, where the image takes 16 bytes.
    {"DecompressionBomb",
     Faulty(Deflate, {.alterRaw = [](std::vector<Bytes>& c) { c[0] = Bytes(64 << 20); }}),
     "decompresses to more than"},
    {"DamagedDeflateChunk",
     Faulty(Deflate, {.alterCompressed = [](std::vector<Bytes>& c) { c[5][0] = std::byte{0}; }}),
     "chunk 6 is damaged"},
    {"DamagedZstandardChunk",
     Faulty(Zstandard, {.alterCompressed = [](std::vector<Bytes>& c) { c[5][0] = std::byte{0}; }}),
     "chunk 6 is damaged"},
    {"ListedSizesDoNotAddUp",
     Faulty(Deflate, {.alterSizes = [](std::vector<std::uint32_t>& s) { s[0] += 1; }}),
     "add up to"},
    {"ListedSizesSwapped",
     Faulty(Deflate,
            {.alterSizes = [](std::vector<std::uint32_t>& s) { std::swap(s[0], s.back()); }}),
     "chunk 1"},
    {"OneSizeMissingFromTheList",
     Faulty(Deflate, {.alterSizes = [](std::vector<std::uint32_t>& s) { s.pop_back(); }}),
     "one size for each image"},
    {"UnknownMethod", Faulty(12, {}), "unknown compression method 12"},
    {"Format73", Compressed(Texture(73, 8, 8, 1, 1, false), Deflate), "image format 73,"},
    {"FormatOfUnknownSize", Compressed(Texture(7, 8, 8, 1, 1, false), Deflate), "image format 7,"},
    {"CubeMapWithTruncatedChunk",
     Compressed(CubeMap(Dxt1, 8, 1, 2), TestCompression{.alterCompressed = Truncate}),
     "ends before"},
};

class FaultyCompressedTexture : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultyCompressedTexture, IsSkippedWithItsReasonAndLeftByteIdentical) {
    const FaultCase& fault = GetParam();
    TempTree tree;
    const Bytes original = WriteTestVtf(fault.vtf);
    tree.WriteFile("t.vtf", original);

    for (const PatchMode mode : {PatchMode::DryRun, PatchMode::Write}) {
        const PatchOutcome outcome =
            HexFile(platform::NativeFileSystem(), tree.PathOf("t.vtf"), mode);

        EXPECT_EQ(outcome.result, PatchResult::Skipped);
        EXPECT_NE(outcome.skipReason.find(fault.reasonHas), std::string::npos)
            << outcome.skipReason;
        EXPECT_EQ(tree.ReadFile("t.vtf"), original);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), {}), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Textures, FaultyCompressedTexture, testing::ValuesIn(FaultCases),
                         CaseName<FaultCase>);

}  // namespace
}  // namespace ostrevel::test
