// Environment maps of 7.5 and later, converted by HexFile and read back with
// the tests' own reader.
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

struct ConversionCase {
    const char* name;
    TestVtf vtf;
};

void PrintTo(const ConversionCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

TestVtf CubeMap(std::int32_t format, std::uint16_t width, std::uint16_t height,
                std::uint16_t frames, std::uint8_t mips, bool lowRes) {
    TestVtf vtf;
    vtf.format = format;
    vtf.width = width;
    vtf.height = height;
    vtf.frames = frames;
    vtf.mips = mips;
    vtf.lowRes = lowRes;
    return vtf;
}

TestVtf WithFirstFrame(TestVtf vtf, std::uint16_t firstFrame) {
    vtf.firstFrame = firstFrame;
    return vtf;
}

TestVtf WithMinor(TestVtf vtf, std::uint32_t minor) {
    vtf.minor = minor;
    return vtf;
}

const ConversionCase ConversionCases[] = {
    {"Rgba8888WithResourcesAfter",
     With(CubeMap(Rgba8888, 8, 8, 1, 4, true), {}, {KeyValueResource("after the image")})},
    {"Bgr888NonSquareTwoFrames",
     With(CubeMap(Bgr888, 16, 4, 2, 5, false), {ChecksumResource(0xC0FFEE)},
          {KeyValueResource("a"), KeyValueResource("second")})},
    {"Dxt1OnePixel", CubeMap(Dxt1, 1, 1, 1, 1, true)},
    {"Dxt1TwoFramesNoLowRes", CubeMap(Dxt1, 8, 8, 2, 4, false)},
    {"Dxt5NonSquareFirstFrameFFFF",
     WithFirstFrame(With(CubeMap(Dxt5, 32, 16, 2, 6, true), {}, {KeyValueResource("kv")}), 0xFFFF)},
    {"Dxt5ResourceBeforeAndAfter", With(CubeMap(Dxt5, 16, 16, 1, 5, true),
                                        {KeyValueResource("before")}, {KeyValueResource("after")})},
    {"Rgba16161616FOneMip", CubeMap(Rgba16161616F, 4, 4, 1, 1, false)},
    {"Uncompressed76",
     WithMinor(With(CubeMap(Rgba8888, 4, 4, 1, 3, true), {}, {CompressionResource(0, 8)}), 6)},
};

class CubeMapConversion : public testing::TestWithParam<ConversionCase> {};

std::uint64_t SeventhFaceBytes(const ReadVtf& vtf) {
    std::uint64_t total = 0;
    for (const auto& mip : vtf.images) {
        for (const auto& frame : mip) {
            total += frame.front().size();
        }
    }
    return total;
}

TEST_P(CubeMapConversion, ReadsBackAsSevenFaceCubeMap) {
    const TestVtf& vtf = GetParam().vtf;
    TempTree tree;
    const Bytes original = WriteTestVtf(vtf);
    tree.WriteFile("sky.vtf", original);
    const ReadVtf before = ReadTestVtf(original);
    ASSERT_EQ(before.faces, 6u);

    const PatchOutcome outcome =
        HexFile(platform::NativeFileSystem(), tree.PathOf("sky.vtf"), PatchMode::Write);

    EXPECT_EQ(outcome.result, PatchResult::Hexed);
    const Bytes converted = tree.ReadFile("sky.vtf");
    const ReadVtf after = ReadTestVtf(converted);
    if (vtf.width == vtf.height) {
        EXPECT_EQ(ExpectLoadsIn74(converted).facesRead, 7u);
    } else {
        // No engine takes a cube map whose faces are not square, in any
        // version; lowered, it is refused for that alone.
        EXPECT_NE(Read74(converted).refusal.find("not square"), std::string::npos);
    }
    EXPECT_EQ(after.minor, 4u);
    EXPECT_EQ(after.faces, 7u);
    EXPECT_EQ(after.firstFrame, vtf.firstFrame == 0xFFFF ? 0 : vtf.firstFrame);
    ASSERT_EQ(after.images.size(), before.images.size());
    for (std::size_t mip = 0; mip < after.images.size(); ++mip) {
        ASSERT_EQ(after.images[mip].size(), vtf.frames);
        for (std::size_t frame = 0; frame < vtf.frames; ++frame) {
            const auto& faces = after.images[mip][frame];
            for (std::size_t face = 0; face < 6; ++face) {
                EXPECT_EQ(faces[face], before.images[mip][frame][face])
                    << "mip " << mip << " frame " << frame << " face " << face;
            }
            EXPECT_EQ(faces[6], Bytes(faces[0].size())) << "mip " << mip << " frame " << frame;
        }
    }
    ExpectSameResources(after, before);
    EXPECT_EQ(after.lowRes, before.lowRes);
    EXPECT_EQ(converted.size(), original.size() + SeventhFaceBytes(before));
    // The fixed fields other than the version and the first frame are unchanged.
    for (std::size_t i = 0; i < 80; ++i) {
        if (i != 8 && i != 26 && i != 27) {
            EXPECT_EQ(converted[i], original[i]) << "header byte " << i;
        }
    }
}

TEST_P(CubeMapConversion, DryRunReportsAndWritesNothing) {
    TempTree tree;
    const Bytes original = WriteTestVtf(GetParam().vtf);
    tree.WriteFile("sky.vtf", original);

    const PatchOutcome outcome =
        HexFile(platform::NativeFileSystem(), tree.PathOf("sky.vtf"), PatchMode::DryRun);

    EXPECT_EQ(outcome.result, PatchResult::Hexed);
    EXPECT_EQ(tree.ReadFile("sky.vtf"), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Textures, CubeMapConversion, testing::ValuesIn(ConversionCases),
                         CaseName<ConversionCase>);

TEST(CubeMapConversion, ConvertedFileIsLeftAloneOnTheNextRun) {
    TempTree tree;
    tree.WriteFile("sky.vtf", WriteTestVtf(CubeMap(Dxt1, 8, 8, 1, 4, true)));
    ASSERT_EQ(
        HexFile(platform::NativeFileSystem(), tree.PathOf("sky.vtf"), PatchMode::Write).result,
        PatchResult::Hexed);
    const Bytes converted = tree.ReadFile("sky.vtf");

    EXPECT_EQ(
        HexFile(platform::NativeFileSystem(), tree.PathOf("sky.vtf"), PatchMode::Write).result,
        PatchResult::Unchanged);
    EXPECT_EQ(tree.ReadFile("sky.vtf"), converted);
}

}  // namespace
}  // namespace ostrevel::test
