// BC7 blocks decoded against values worked out by hand. The comparison with
// Pillow (bc_pillow_test.py) covers every mode on random blocks natively;
// these run in every build, the Windows one under Wine included.
#include <gtest/gtest.h>

#include <vector>

#include "block_writer.h"
#include "support/case_name.h"
#include "patcher/vtf/bc7_decoder.h"

namespace ostrevel::test {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

struct TexelCheck {
    unsigned texel;
    Rgba rgba;
};

struct Bc7Case {
    const char* name;
    Block block;
    std::vector<TexelCheck> checks;
};

void PrintTo(const Bc7Case& testCase, std::ostream* out) {
    *out << testCase.name;
}

class Bc7Block : public testing::TestWithParam<Bc7Case> {};

const Bc7Case Bc7Cases[] = {
    // Mode 6: 7-bit RGBA endpoints, a P-bit each, 4-bit indices. Red 127 with
    // P-bit 1 is 255, green 0 with P-bit 1 is 1, blue 64 and 64 are 129 and
    // 128. Texel 2 (index 7, weight 30): red (34 * 255 + 32) >> 6 = 135.
    {"Mode6PBitsAndRounding",
     WriteBlock({{1 << 6, 7},
                 {127, 7},  // red 0, 1
                 {0, 7},
                 {0, 7},  // green 0, 1
                 {127, 7},
                 {64, 7},  // blue 0, 1
                 {64, 7},
                 {127, 7},  // alpha 0, 1
                 {0, 7},
                 {1, 1},  // P-bits
                 {0, 1},
                 {0, 3},  // texel 0 (anchor)
                 {15, 4},
                 {7, 4}}),
     {{0, {255, 1, 129, 255}}, {1, {0, 254, 128, 0}}, {2, {135, 120, 129, 135}}}},
    // Mode 4, rotation 1 (red stored where alpha goes), index selection 1
    // (colour takes the 3-bit indices, alpha the 2-bit ones). 5-bit 31 is
    // 255, 16 is 132; 6-bit 63 is 255. Texel 1: colour weight 46 (index 5):
    // red (18 * 255 + 32) >> 6 = 72, green (46 * 255 + 32) >> 6 = 183; alpha
    // weight 43 (index 2): (43 * 255 + 32) >> 6 = 171; then red and alpha
    // swap.
    {"Mode4RotationAndIndexSelection",
     WriteBlock({{1 << 4, 5},
                 {1, 2},  // rotation
                 {1, 1},  // index selection
                 {31, 5},
                 {0, 5},
                 {0, 5},
                 {31, 5},
                 {16, 5},
                 {16, 5},
                 {0, 6},
                 {63, 6},
                 {0, 1},  // 2-bit indices: texel 0 (anchor), texel 1, the rest 0
                 {2, 2},
                 {0, 28},
                 {0, 2},  // 3-bit indices: texel 0 (anchor), texel 1
                 {5, 3}}),
     {{0, {0, 0, 132, 255}}, {1, {171, 183, 132, 72}}}},
};

TEST_P(Bc7Block, DecodesToTheTexelsWorkedOutByHand) {
    const Bc7Case& c = GetParam();
    const Bc7Texels texels = DecodeBc7Block(c.block);
    for (const TexelCheck& check : c.checks) {
        EXPECT_EQ(texels[check.texel], check.rgba) << "texel " << check.texel;
    }
}

INSTANTIATE_TEST_SUITE_P(HandChecked, Bc7Block, testing::ValuesIn(Bc7Cases), CaseName<Bc7Case>);

// Hardware returns all zeros for the reserved mode (first byte 0), alpha
// included, whatever the other bytes.
TEST(Bc7ReservedMode, DecodesToAllZeros) {
    Block block;
    block.fill(std::byte{0xFF});
    block[0] = std::byte{0};
    for (const Rgba& texel : DecodeBc7Block(block)) {
        EXPECT_EQ(texel, (Rgba{0, 0, 0, 0}));
    }
}

}  // namespace
}  // namespace ostrevel::test
