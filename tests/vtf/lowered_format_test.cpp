// The lowering of rows: which 7.4 format R8, BC7 and BC6H become, the 10-bit
// channels widened, the placement of decoded blocks in rows clipped at the
// image's right and bottom edges, and the refusal of calls whose sizes do not
// add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/case_name.h"
#include "patcher/vtf/bc6h_decoder.h"
#include "patcher/vtf/bc7_decoder.h"
#include "patcher/vtf/lowered_format.h"

namespace ostrevel::test {
namespace {

// Calls LoweredFormatOf and DecodeRows directly on buffers in memory, so no file or header takes
// part. The first test pins the target format, pixel size and block flag that the later image
// tests rely on. R8 and the 10-bit formats are then checked against values worked out by
// arithmetic, while BC7 and BC6H images are checked against the single-block decoders, which
// leaves placement and clipping as the thing under test. The last group passes sizes that
// contradict each other and expects a false return with the target untouched. The tests share no
// state and can run in any order.
TEST(LoweredFormatOf, NamesTheTargetOfEachFormatOnly76Defines) {
    const std::optional<LoweredFormat> r8 = LoweredFormatOf(69);
    const std::optional<LoweredFormat> bc7 = LoweredFormatOf(70);
    const std::optional<LoweredFormat> bc6h = LoweredFormatOf(71);
    // This has to be an ASSERT, since the lines below dereference all three optionals.
    ASSERT_TRUE(r8 && bc7 && bc6h);
    EXPECT_EQ(r8->format, 0);
    EXPECT_EQ(r8->bytesPerPixel, 4u);
    EXPECT_FALSE(r8->blocks);
    EXPECT_EQ(bc7->format, 0);
    EXPECT_EQ(bc7->bytesPerPixel, 4u);
    EXPECT_TRUE(bc7->blocks);
    EXPECT_EQ(bc6h->format, 24);
    EXPECT_EQ(bc6h->bytesPerPixel, 8u);
    EXPECT_TRUE(bc6h->blocks);
    // 68 and 72 sit just outside 69 to 71, and 0 and 24 are the targets themselves, so a texture
    // already lowered gets no second lowering.
    for (const std::int32_t other : {-1, 0, 13, 15, 24, 68, 72}) {
        EXPECT_FALSE(LoweredFormatOf(other)) << other;
    }
}

TEST(DecodeRows, ExpandsR8ToRedWithOpaqueAlpha) {
    const std::vector<std::byte> source{std::byte{0},   std::byte{7}, std::byte{200},
                                        std::byte{255}, std::byte{1}, std::byte{128}};
    // Six pixels of one byte become six of four, with no padding between the two rows: the source
    // byte 200 at index 2 must come out as 200, 0, 0, 255 at offset 8.
    std::vector<std::byte> target(6 * 4);
    ASSERT_TRUE(DecodeRows(69, 3, 2, source, target));
    for (std::size_t i = 0; i < source.size(); ++i) {
        EXPECT_EQ(target[4 * i], source[i]);
        EXPECT_EQ(target[4 * i + 1], std::byte{0});
        EXPECT_EQ(target[4 * i + 2], std::byte{0});
        EXPECT_EQ(target[4 * i + 3], std::byte{255});
    }
}

// Reads a 16-bit channel low byte first; `at` is a byte offset, not a channel index.
std::uint32_t Channel(const std::vector<std::byte>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
}

// Every 10-bit value in every channel of both packings, and every 2-bit
// alpha: the 16-bit channel holds the value in its top bits and its top bits
// again below, so 0 stays 0, the largest value becomes 65535 and the value
// reads back exactly.
TEST(DecodeRows, WidensEvery10BitValueByRepeatingItsBits) {
    for (const std::int32_t format : {36, 37}) {
        std::vector<std::byte> source(1024 * 4);
        for (std::uint32_t value = 0; value < 1024; ++value) {
            // As value runs from 0 to 1023, each of the three 10-bit fields also takes each number
            // in that range once, so a single row of 1024 pixels covers them all. The fields
            // differ within a pixel, which exposes swapped channels.
            const std::uint32_t word =
                value | (1023 - value) << 10 | (value ^ 0x2AA) << 20 | (value % 4) << 30;
            for (std::size_t i = 0; i < 4; ++i) {
                source[4 * value + i] = std::byte((word >> (8 * i)) & 0xFF);
            }
        }
        std::vector<std::byte> target(1024 * 8);
        ASSERT_TRUE(DecodeRows(format, 1024, 1, source, target));
        for (std::uint32_t value = 0; value < 1024; ++value) {
            // Format 36 keeps red in the lowest ten bits and 37 keeps blue there; green and alpha
            // have the same place in both. The target order is red, green, blue, alpha either way.
            const std::uint32_t red = format == 36 ? value : value ^ 0x2AA;
            const std::uint32_t blue = format == 36 ? value ^ 0x2AA : value;
            const std::uint32_t expected[3] = {red, 1023 - value, blue};
            for (std::size_t channel = 0; channel < 3; ++channel) {
                const std::uint32_t wide = Channel(target, 8 * value + 2 * channel);
                // The upper ten bits must give the value back, and the lower six must equal its
                // top six. For 1023 that is 1023 * 64 + 63 = 65535.
                EXPECT_EQ(wide >> 6, expected[channel]) << format << " " << value;
                EXPECT_EQ(wide & 0x3F, expected[channel] >> 4) << format << " " << value;
            }
            // Multiplying by 0x5555 repeats a 2-bit value eight times: 1 gives 0x5555, 2 gives
            // 0xAAAA and 3 gives 0xFFFF.
            EXPECT_EQ(Channel(target, 8 * value + 6), (value % 4) * 0x5555) << value;
        }
        // Pixel 0 has red 0 in format 36 but 0x2AA in 37, where 682 * 64 + 42 = 43690, or 0xAAAA.
        EXPECT_EQ(Channel(target, 0), format == 36 ? 0u : 0x2AAu * 64 + 0x2AA / 16);
        EXPECT_EQ(Channel(target, 2), 0xFFFFu);  // green of the first pixel is 1023
    }
}

// The format must be 70 or 71: the test dereferences its lowering unchecked, and TexelBytes treats
// whatever is not 70 as BC6H.
struct ImageCase {
    const char* name;
    std::int32_t format;
    std::uint32_t width;
    std::uint32_t height;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the case.
void PrintTo(const ImageCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class DecodeRowsImage : public testing::TestWithParam<ImageCase> {};

// The bytes of texel (x, y) of a block, as the 7.4 format stores the pixel.
std::vector<std::byte> TexelBytes(std::int32_t format, std::span<const std::byte, 16> block,
                                  unsigned x, unsigned y) {
    std::vector<std::byte> bytes;
    if (format == 70) {
        const Bc7Texels texels = DecodeBc7Block(block);
        for (const std::uint8_t value : texels[y * 4 + x]) {
            bytes.push_back(std::byte{value});
        }
    } else {
        const Bc6hTexels texels = DecodeBc6hBlock(block, true);
        for (const std::uint16_t half : texels[y * 4 + x]) {
            // Halves go low byte first, so four channels fill the 8 bytes per pixel of the target.
            bytes.push_back(std::byte(half & 0xFF));
            bytes.push_back(std::byte(half >> 8));
        }
    }
    return bytes;
}

// Random blocks (all of them legal) decoded a row of blocks at a time: each
// pixel is the block decoder's texel at its place, and nothing is written
// for the parts of edge blocks outside the image.
TEST_P(DecodeRowsImage, PlacesEachTexelAndClipsAtTheEdges) {
    const ImageCase& c = GetParam();
    const LoweredFormat lowered = *LoweredFormatOf(c.format);
    // Rounded up, because a partly covered block is still stored whole: 9 x 7 pixels take 3 x 2
    // blocks, 96 bytes.
    const std::uint32_t across = (c.width + 3) / 4;
    const std::uint32_t down = (c.height + 3) / 4;
    // Seeded from the size, so a failing case gets the same blocks on each run.
    std::mt19937 random(c.width * 31 + c.height);
    std::vector<std::byte> blocks(std::size_t{across} * down * 16);
    for (std::byte& b : blocks) {
        b = std::byte(random() & 0xFF);
    }
    const std::size_t pixelBytes = lowered.bytesPerPixel;
    std::vector<std::byte> image;
    for (std::uint32_t blockRow = 0; blockRow < down; ++blockRow) {
        // The last row of blocks may hold fewer pixel rows: with height 7, the second has 7 - 4 =
        // 3. Its source is still whole blocks; just the target shrinks.
        const std::uint32_t rows = std::min<std::uint32_t>(4, c.height - blockRow * 4);
        const std::span<const std::byte> source =
            std::span(blocks).subspan(std::size_t{blockRow} * across * 16, across * 16);
        ASSERT_EQ(source.size(), LoweredSourceBytes(lowered, c.width, rows));
        // One byte beyond the target shows any write past its end.
        std::vector<std::byte> target(LoweredTargetBytes(lowered, c.width, rows) + 1,
                                      std::byte{0xA5});
        // The guard byte is kept out of the span, because DecodeRows refuses a target that is
        // longer than the rows need.
        ASSERT_TRUE(DecodeRows(c.format, c.width, rows, source,
                               std::span(target).first(target.size() - 1)));
        EXPECT_EQ(target.back(), std::byte{0xA5});
        image.insert(image.end(), target.begin(), target.end() - 1);
    }
    // Stops here on a wrong size, since the loops below index the image without checking bounds.
    ASSERT_EQ(image.size(), std::size_t{c.width} * c.height * pixelBytes);
    for (std::uint32_t y = 0; y < c.height; ++y) {
        for (std::uint32_t x = 0; x < c.width; ++x) {
            // For pixel (8, 5) of a 9 x 7 image this picks block 1 * 3 + 2 = 5, at byte 80, and
            // then texel (0, 1) within it.
            const std::span<const std::byte, 16> block =
                std::span(blocks).subspan((std::size_t{y / 4} * across + x / 4) * 16).first<16>();
            const std::vector<std::byte> expected = TexelBytes(c.format, block, x % 4, y % 4);
            const auto at = image.begin() + static_cast<std::ptrdiff_t>(
                                                (std::size_t{y} * c.width + x) * pixelBytes);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), at))
                << "pixel " << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DecodeRowsImage,
    testing::Values(ImageCase{"Bc7OneByOne", 70, 1, 1}, ImageCase{"Bc7TwoByTwo", 70, 2, 2},
                    ImageCase{"Bc7FiveByThree", 70, 5, 3}, ImageCase{"Bc7NineBySeven", 70, 9, 7},
                    ImageCase{"Bc6hOneByOne", 71, 1, 1}, ImageCase{"Bc6hTwoByTwo", 71, 2, 2},
                    ImageCase{"Bc6hFiveByThree", 71, 5, 3},
                    ImageCase{"Bc6hEightByEight", 71, 8, 8}),
    CaseName<ImageCase>);

// Both byte counts are given outright rather than derived from width and rows, so that a case can
// make them disagree.
struct RefusalCase {
    const char* name;
    std::int32_t format;
    std::uint32_t width;
    std::uint32_t rows;
    std::size_t sourceBytes;
    std::size_t targetBytes;
};

void PrintTo(const RefusalCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class DecodeRowsRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(DecodeRowsRefusal, WritesNothing) {
    const RefusalCase& c = GetParam();
    const std::vector<std::byte> source(c.sourceBytes, std::byte{0x40});
    std::vector<std::byte> target(c.targetBytes, std::byte{0xA5});
    EXPECT_FALSE(DecodeRows(c.format, c.width, c.rows, source, target));
    // With no rows the target is empty and this holds trivially; there the false return is the
    // whole check.
    EXPECT_EQ(std::count(target.begin(), target.end(), std::byte{0xA5}),
              static_cast<std::ptrdiff_t>(target.size()));
}

// The size cases are off in one quantity while the rest fits: a BC7 row 5 pixels wide needs two
// blocks, 32 bytes, but SourceShortOfABlock gives 16 with the correct target of 5 * 4 * 4 = 80.
// Keep it so in new cases, or another check may cause the refusal.
INSTANTIATE_TEST_SUITE_P(BadCalls, DecodeRowsRefusal,
                         testing::Values(RefusalCase{"OtherFormat", 15, 4, 4, 16, 64},
                                         RefusalCase{"NoRows", 70, 4, 0, 16, 0},
                                         RefusalCase{"MoreThanABlockOfRows", 70, 4, 5, 16, 80},
                                         RefusalCase{"SourceShortOfABlock", 70, 5, 4, 16, 80},
                                         RefusalCase{"SourceLongerThanARow", 71, 4, 4, 32, 128},
                                         RefusalCase{"TargetTooSmall", 71, 5, 3, 32, 5 * 3 * 8 - 1},
                                         RefusalCase{"TargetTooLarge", 70, 5, 3, 32, 5 * 3 * 4 + 4},
                                         RefusalCase{"R8SourceTooSmall", 69, 3, 2, 5, 24},
                                         RefusalCase{"R16FTargetTooSmall", 38, 3, 2, 12, 47},
                                         RefusalCase{"Rgba1010102SourceTooLong", 36, 3, 1, 13, 24},
                                         RefusalCase{"Ati2nIsNotRewritten", 34, 4, 4, 16, 64}),
                         CaseName<RefusalCase>);

}  // namespace
}  // namespace ostrevel::test
