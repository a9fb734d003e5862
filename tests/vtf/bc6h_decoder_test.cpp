// BC6H blocks decoded exactly, to the half float bit, against values worked
// out by hand from the format's formulas: unquantize the endpoints, then
// ((64 - w) * e0 + w * e1 + 32) >> 6, then scale by 31/64 (unsigned) or the
// magnitude by 31/32 (signed). The comparison with Pillow (bc_pillow_test.py)
// covers every mode's bit layout on random blocks, but only to 8 bits and
// without this rounding; these cases pin down the arithmetic.
#include <gtest/gtest.h>

#include <vector>

#include "block_writer.h"
#include "support/case_name.h"
#include "patcher/vtf/bc6h_decoder.h"

namespace ostrevel::test {
namespace {

using Rgb = std::array<std::uint16_t, 3>;

// Every mode, with only the lowest bits of endpoint 0's red set (the bits
// that follow the mode bits and, in modes 0 and 1, three bits of other
// endpoints) and everything else 0: texel 0 (index 0, weight 0) is endpoint
// 0, unquantized at the mode's endpoint width. Where the stored bits are the
// whole width, the value is negative in the signed variant.
struct BaseEndpointCase {
    const char* name;
    std::uint32_t modeBits;
    unsigned modeBitCount;
    unsigned bitsBefore;  // bits of other fields between the mode and red 0
    unsigned storedBits;  // of red 0 at that place
    std::uint32_t red;
    std::uint16_t unsignedHalf;
    std::uint16_t signedHalf;
};

void PrintTo(const BaseEndpointCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class Bc6hBaseEndpoint : public testing::TestWithParam<BaseEndpointCase> {};

// For example mode 0 (10 bits): 0x2AB = 683 unsigned unquantizes to
// ((683 << 16) + 0x8000) >> 10 = 43744, times 31/64 is 21188 = 0x52C4; signed
// it is 683 - 1024 = -341, unquantized -(((341 << 15) + 0x4000) >> 9) =
// -21856, times 31/32 is -21173: 0x8000 | 0x52B5.
const BaseEndpointCase BaseEndpointCases[] = {
    {"Mode0Width10", 0, 2, 3, 10, 0x2AB, 0x52C4, 0xD2B5},
    {"Mode1Width7", 1, 2, 3, 7, 0x55, 0x52D4, 0xD448},
    {"Mode2Width11", 2, 5, 0, 10, 0x2AB, 0x2962, 0x52C4},
    {"Mode6Width11", 6, 5, 0, 10, 0x2AB, 0x2962, 0x52C4},
    {"Mode10Width11", 10, 5, 0, 10, 0x2AB, 0x2962, 0x52C4},
    {"Mode14Width9", 14, 5, 0, 9, 0x1AB, 0x6789, 0xA96A},
    {"Mode18Width8", 18, 5, 0, 8, 0xAB, 0x5312, 0xD2D4},
    {"Mode22Width8", 22, 5, 0, 8, 0xAB, 0x5312, 0xD2D4},
    {"Mode26Width8", 26, 5, 0, 8, 0xAB, 0x5312, 0xD2D4},
    {"Mode30Width6", 30, 5, 0, 6, 0x2B, 0x5448, 0xD350},
    {"Mode3Width10", 3, 5, 0, 10, 0x2AB, 0x52C4, 0xD2B5},
    {"Mode7Width11", 7, 5, 0, 10, 0x2AB, 0x2962, 0x52C4},
    {"Mode11Width12", 11, 5, 0, 10, 0x2AB, 0x14B1, 0x2962},
    {"Mode15Width16", 15, 5, 0, 10, 0x2AB, 0x014A, 0x0295},
};

TEST_P(Bc6hBaseEndpoint, UnquantizesAtTheModesWidth) {
    const BaseEndpointCase& c = GetParam();
    const Block block =
        WriteBlock({{c.modeBits, c.modeBitCount}, {0, c.bitsBefore}, {c.red, c.storedBits}});
    for (const bool isSigned : {false, true}) {
        const Bc6hTexels texels = DecodeBc6hBlock(block, isSigned);
        const std::array<std::uint16_t, 4> expected{isSigned ? c.signedHalf : c.unsignedHalf, 0, 0,
                                                    HalfOne};
        EXPECT_EQ(texels[0], expected) << (isSigned ? "signed" : "unsigned");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Bc6hBaseEndpoint, testing::ValuesIn(BaseEndpointCases),
                         CaseName<BaseEndpointCase>);

struct TexelCheck {
    unsigned texel;
    Rgb rgb;
};

struct BlockCase {
    const char* name;
    bool isSigned;
    Block block;
    std::vector<TexelCheck> checks;
};

void PrintTo(const BlockCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class Bc6hBlock : public testing::TestWithParam<BlockCase> {};

const BlockCase BlockCases[] = {
    // Mode 3 (10-bit endpoints, stored whole): 0 and 1023 unquantize to 0 and
    // 0xFFFF, 512 to 32800, 100 to 6432. Texel 2 (index 7, weight 30) red:
    // (30 * 65535 + 32) >> 6 = 30720, times 31/64 = 14880 = 0x3A20; without
    // the rounding it would be 30719 and 0x3A1F. The largest value, 0xFFFF,
    // ends at 0x7BFF, the largest finite half.
    {"UnsignedRoundsToNearest",
     false,
     WriteBlock({{3, 5},
                 {0, 10},
                 {1023, 10},
                 {512, 10},
                 {1023, 10},
                 {0, 10},
                 {100, 10},
                 {0, 3},
                 {15, 4},
                 {7, 4},
                 {1, 4}}),
     {{0, {0x0000, 0x7BFF, 0x3E0F}},
      {1, {0x7BFF, 0x0000, 0x0C2B}},
      {2, {0x3A20, 0x41DF, 0x26AC}},
      {3, {0x07C0, 0x743F, 0x3AF1}}}},
    // The same mode signed: 0x200 is -512, whose magnitude clamps to 0x7FFF
    // (-32767, 0xFBFF at the end), as does 511; -1 unquantizes to -96 and
    // ends at -(96 * 31 >> 5) = -93 = 0x805D. Texel 2 red: (34 * -32767 + 30 *
    // 96 + 32) >> 6 = -17362 (>> rounds toward minus infinity); its magnitude
    // times 31/32 is 16819 = 0x41B3, with the sign 0xC1B3 (0xC1B4 without the
    // rounding).
    {"SignedClampsAndKeepsSigns",
     true,
     WriteBlock({{3, 5},
                 {0x200, 10},
                 {0x1FF, 10},
                 {0x3FF, 10},
                 {1, 10},
                 {0, 10},
                 {0x3FE, 10},
                 {0, 3},
                 {15, 4},
                 {7, 4},
                 {1, 4},
                 {10, 4}}),
     {{0, {0xFBFF, 0x7BFF, 0x805D}},
      {1, {0x005D, 0x0000, 0x809B}},
      {2, {0xC1B3, 0x41DF, 0x807A}},
      {3, {0xF439, 0x743F, 0x8060}},
      {4, {0xA871, 0x28B0, 0x8086}}}},
    // Mode 15 signed: 16-bit endpoints are used as they are. -32768 scales to
    // -31744, which is -infinity (0xFC00); -1 scales to a magnitude of 0,
    // which is +0, never -0; deltas +7, +1 and -8 (4 bits) give the second
    // endpoint. The top six bits of each base are stored in reverse.
    {"SignedSixteenBitEndpoints",
     true,
     WriteBlock({{15, 5},
                 {0x8000 & 0x3FF, 10},
                 {0xFFFF & 0x3FF, 10},
                 {0xFFE0 & 0x3FF, 10},
                 {0x7, 4},
                 Reversed(0x8000, 15, 10),
                 {0x1, 4},
                 Reversed(0xFFFF, 15, 10),
                 {0x8, 4},
                 Reversed(0xFFE0, 15, 10),
                 {0, 3},
                 {15, 4},
                 {7, 4}}),
     {{0, {0xFC00, 0x0000, 0x801F}}, {1, {0xFBF9, 0x0000, 0x8026}}, {2, {0xFBFD, 0x0000, 0x8022}}}},
    // Mode 15 unsigned: deltas wrap at 16 bits (0xFFFE + 3 = 1); green 0x1234
    // with delta -1 gives texel 2 (weight 30) (34 * 4660 + 30 * 4659 + 32) >>
    // 6 = 4660, 0x08D1 (0x08D0 without the rounding).
    {"UnsignedSixteenBitDeltasWrap",
     false,
     WriteBlock({{15, 5},
                 {0xFFFF & 0x3FF, 10},
                 {0x1234 & 0x3FF, 10},
                 {0xFFFE & 0x3FF, 10},
                 {0x0, 4},
                 Reversed(0xFFFF, 15, 10),
                 {0xF, 4},
                 Reversed(0x1234, 15, 10),
                 {0x3, 4},
                 Reversed(0xFFFE, 15, 10),
                 {0, 3},
                 {15, 4},
                 {7, 4}}),
     {{0, {0x7BFF, 0x08D1, 0x7BFF}}, {1, {0x7BFF, 0x08D0, 0x0000}}, {2, {0x7BFF, 0x08D1, 0x41DF}}}},
    // Mode 0 signed, two regions, partition 0 (texels 0, 1, 4, 5, ... in the
    // first region; anchors 0 and 15). Red 511 plus delta +1 wraps to 512 at
    // 10 bits, which is -512 once sign-extended again: -32767, 0xFBFF. Green
    // 256 plus delta -1 is 255. The second region's red is 511 - 16 = 495 and
    // 511. Texel 4 (index 3, weight 27) red: (37 * 32767 - 27 * 32767 + 32) >>
    // 6 = 5120, times 31/32 = 4960 = 0x1360.
    {"SignedDeltaEndpointIsSignExtended",
     true,
     WriteBlock({{0, 2},     // mode
                 {0, 3},     // g2[4], b2[4], b3[4]
                 {511, 10},  // r0
                 {256, 10},  // g0
                 {0, 10},    // b0
                 {1, 5},     // r1
                 {0, 5},     // g3[4], g2[3:0]
                 {0x1F, 5},  // g1
                 {0, 5},     // b3[0], g3[3:0]
                 {0, 5},     // b1
                 {0, 5},     // b3[1], b2[3:0]
                 {0x10, 5},  // r2
                 {0, 1},     // b3[2]
                 {0, 5},     // r3
                 {0, 1},     // b3[3]
                 {0, 5},     // partition
                 {0, 2},     // texel 0
                 {7, 3},     // texel 1
                 {0, 3},     // texel 2
                 {7, 3},     // texel 3
                 {3, 3}}),   // texel 4
     {{0, {0x7BFF, 0x3E1F, 0x0000}},
      {1, {0xFBFF, 0x3DE1, 0x0000}},
      {2, {0x7801, 0x3E1F, 0x0000}},
      {3, {0x7BFF, 0x3E1F, 0x0000}},
      {4, {0x1360, 0x3E04, 0x0000}}}},
};

TEST_P(Bc6hBlock, DecodesToTheHalfFloatsWorkedOutByHand) {
    const BlockCase& c = GetParam();
    const Bc6hTexels texels = DecodeBc6hBlock(c.block, c.isSigned);
    for (const TexelCheck& check : c.checks) {
        const std::array<std::uint16_t, 4> expected{check.rgb[0], check.rgb[1], check.rgb[2],
                                                    HalfOne};
        EXPECT_EQ(texels[check.texel], expected) << "texel " << check.texel;
    }
}

INSTANTIATE_TEST_SUITE_P(HandChecked, Bc6hBlock, testing::ValuesIn(BlockCases),
                         CaseName<BlockCase>);

// The four reserved mode values decode to black with alpha 1.0, whatever the
// other bits.
TEST(Bc6hReservedModes, DecodeToZeroWithAlphaOne) {
    for (const std::uint32_t modeBits : {19u, 23u, 27u, 31u}) {
        Block block;
        block.fill(std::byte{0xFF});
        block[0] = std::byte(0xE0 | modeBits);
        for (const bool isSigned : {false, true}) {
            for (const auto& texel : DecodeBc6hBlock(block, isSigned)) {
                const std::array<std::uint16_t, 4> expected{0, 0, 0, HalfOne};
                ASSERT_EQ(texel, expected) << "mode bits " << modeBits;
            }
        }
    }
}

}  // namespace
}  // namespace ostrevel::test
