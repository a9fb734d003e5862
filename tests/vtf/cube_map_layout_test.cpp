// Layouts too large to build as files: the arithmetic must stay exact past
// 32 bits and refuse what 64 bits cannot hold.
#include <gtest/gtest.h>

#include "case_name.h"
#include "patcher/vtf/cube_map_layout.h"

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
    std::uint64_t addedBytes;  // when converted
    const char* problemHas;    // when refused; null when converted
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

const LayoutCase LayoutCases[] = {
    {"FacesOfFourGiB", LargeCubeMap(29, 16384, 1, 1, 1), 96 + 6 * FourGiBFace, FourGiBFace,
     nullptr},
    {"FacesOfFourGiBTwoFrames", LargeCubeMap(29, 16384, 1, 2, 1), 96 + 12 * FourGiBFace,
     2 * FourGiBFace, nullptr},
    {"AnnouncedSizeBeyond64Bits", LargeCubeMap(29, 65535, 65535, 65535, 255),
     std::uint64_t{1} << 62, 0, "larger than the file"},
    {"MovedResourceStillBelow4GiB",
     WithResourceAt(LargeCubeMap(24, 4096, 1, 1, 1), 96 + 6 * 4096u * 4096 * 8),
     96 + 6 * 4096ull * 4096 * 8 + 8, 4096ull * 4096 * 8, nullptr},
    {"MovedResourcePast4GiB", WithResourceAt(LargeCubeMap(24, 9216, 1, 1, 1), AfterSixLargeFaces),
     AfterSixLargeFaces + 8ull, 0, "too large"},
};

class LargeLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(LargeLayout, IsExactOrRefused) {
    const LayoutCase& testCase = GetParam();

    const CubeMapPlan plan = PlanCubeMapConversion(testCase.header, testCase.fileSize);

    if (testCase.problemHas != nullptr) {
        ASSERT_FALSE(plan.layout);
        EXPECT_NE(plan.problem.find(testCase.problemHas), std::string::npos) << plan.problem;
        return;
    }
    ASSERT_TRUE(plan.layout) << plan.problem;
    EXPECT_EQ(plan.layout->addedBytes, testCase.addedBytes);
    for (const MovedResource& moved : plan.layout->movedResources) {
        EXPECT_EQ(moved.newOffset, plan.layout->imageEnd + testCase.addedBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeLayout, testing::ValuesIn(LayoutCases), CaseName<LayoutCase>);

}  // namespace
}  // namespace ostrevel::test
