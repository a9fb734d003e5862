// Layouts too large to build as files: the arithmetic must stay exact past
// 32 bits, refuse what 64 bits cannot hold, and refuse a 7.4 file whose
// offsets would not fit the table's 32 bits.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/case_name.h"
#include "patcher/vtf/conversion_plan.h"

namespace ostrevel::test {
namespace {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// A 7.5 environment map header with the image data right after a table of
// two entries, and optionally a resource after the image.
VtfHeader LargeCubeMap(std::int32_t format, std::uint16_t side, std::uint16_t depth,
                       std::uint16_t frames, std::uint8_t mips) {
    VtfHeader header;
    header.versionByte = 5;
    header.fieldsComplete = true;
    header.tableValid = true;
    header.headerSize = 96;
    header.width = side;
    header.height = side;
    header.depth = depth;
    header.frames = frames;
    header.mipCount = mips;
    header.flags = EnvironmentMapFlag;
    header.format = format;
    header.resourceCount = 1;
    header.resources = {{HighResImageTag, 0, 96, 80}};
    return header;
}

struct LayoutCase {
    const char* name;
    VtfHeader header;
    std::uint64_t fileSize;
    std::uint64_t addedBytes;        // when converted
    const char* problemHas;          // when refused; null when converted
    std::int32_t targetFormat = -1;  // when rewritten; -1: the header's
};

void PrintTo(const LayoutCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

VtfHeader WithResourceAt(VtfHeader header, std::uint32_t offset) {
    header.resources.push_back({{'K', 'V', 'D'}, 0, offset, 88});
    header.resourceCount = 2;
    return header;
}

// One 16384 x 16384 face of RGBA32323232F (16 bytes a pixel) is 4 GiB.
constexpr std::uint64_t FourGiBFace = 4 * GiB;
// One 9216 x 9216 face of RGBA16161616F: six of them end below 4 GiB, seven do not.
constexpr std::uint64_t LargeFace = 9216ull * 9216 * 8;
constexpr std::uint32_t AfterSixLargeFaces = 96 + 6 * LargeFace;
// 8192 x 8192 BC7 (16 bytes a 4x4 block) is 64 MiB a face; as RGBA8888, 256 MiB.
constexpr std::uint64_t Bc7Face = 8192ull * 8192;
constexpr std::uint32_t AfterSixBc7Faces = 96 + 6 * Bc7Face;

const LayoutCase LayoutCases[] = {
    {"FacesOfFourGiB", LargeCubeMap(29, 16384, 1, 1, 1), 96 + 6 * FourGiBFace, 0, "too large"},
    {"AnnouncedSizeBeyond64Bits", LargeCubeMap(29, 65535, 65535, 65535, 255),
     std::uint64_t{1} << 62, 0, "too large"},
    {"MovedResourceStillBelow4GiB",
     WithResourceAt(LargeCubeMap(24, 4096, 1, 1, 1), 96 + 6 * 4096u * 4096 * 8),
     96 + 6 * 4096ull * 4096 * 8 + 8, 4096ull * 4096 * 8, nullptr},
    {"MovedResourcePast4GiB", WithResourceAt(LargeCubeMap(24, 9216, 1, 1, 1), AfterSixLargeFaces),
     AfterSixLargeFaces + 8ull, 0, "too large"},
    // Decoded, a format grows: seven faces of four times the bytes, and the
    // resource after them moves by all that.
    {"DecodedStillBelow4GiB", WithResourceAt(LargeCubeMap(70, 8192, 1, 1, 1), AfterSixBc7Faces),
     AfterSixBc7Faces + 8ull, 7 * 4 * Bc7Face - 6 * Bc7Face, nullptr, 0},
    {"DecodedPast4GiB", WithResourceAt(LargeCubeMap(70, 16384, 1, 1, 1), 96 + 6 * 4 * Bc7Face),
     96 + 6 * 4 * Bc7Face + 8, 0, "too large", 0},
};

class LargeLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(LargeLayout, IsExactOrRefused) {
    const LayoutCase& testCase = GetParam();

    const bool transcode = testCase.targetFormat >= 0;
    const ConversionRequest request{WritersMeaning(testCase.header.format)->size,
                                    transcode ? testCase.targetFormat : testCase.header.format,
                                    transcode, testCase.header.flags};
    const ConversionPlanResult plan =
        PlanConversion(testCase.header, testCase.fileSize, {}, request);

    if (testCase.problemHas != nullptr) {
        ASSERT_FALSE(plan.plan);
        EXPECT_NE(plan.problem.find(testCase.problemHas), std::string::npos) << plan.problem;
        return;
    }
    ASSERT_TRUE(plan.plan) << plan.problem;
    EXPECT_EQ(plan.plan->targetSize, testCase.fileSize + testCase.addedBytes);
    // The resource after the image data moves by exactly what the image grew.
    const auto moved = std::find_if(plan.plan->patches.begin(), plan.plan->patches.end(),
                                    [](const FieldPatch& patch) { return patch.offset == 88 + 4; });
    if (testCase.header.resourceCount == 2) {
        ASSERT_NE(moved, plan.plan->patches.end());
        EXPECT_EQ(moved->value, plan.plan->imageEnd + testCase.addedBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeLayout, testing::ValuesIn(LayoutCases), CaseName<LayoutCase>);

}  // namespace
}  // namespace ostrevel::test
