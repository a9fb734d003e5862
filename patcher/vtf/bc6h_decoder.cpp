#include "bc6h_decoder.h"

#include <string_view>

#include "bptc_block_bits.h"
#include "bptc_tables.h"

namespace ostrevel {
namespace {

// The fourteen modes by their mode bits (2 bits when below 2, else 5): whether
// the endpoints after the first are deltas from it, the width of the first
// endpoint, and the width of the deltas (or of the other endpoints) in red,
// green and blue.
struct Bc6hMode {
    std::uint8_t number;
    bool transformed;
    std::uint8_t endpointBits;
    std::array<std::uint8_t, 3> deltaBits;
};

constexpr std::array<Bc6hMode, 14> Modes = {{
    {0, true, 10, {5, 5, 5}},
    {1, true, 7, {6, 6, 6}},
    {2, true, 11, {5, 4, 4}},
    {6, true, 11, {4, 5, 4}},
    {10, true, 11, {4, 4, 5}},
    {14, true, 9, {5, 5, 5}},
    {18, true, 8, {6, 5, 5}},
    {22, true, 8, {5, 6, 5}},
    {26, true, 8, {5, 5, 6}},
    {30, false, 6, {6, 6, 6}},
    {3, false, 10, {10, 10, 10}},
    {7, true, 11, {9, 9, 9}},
    {11, true, 12, {8, 8, 8}},
    {15, true, 16, {4, 4, 4}},
}};

// Where each bit after the mode bits goes, mode by mode as in Modes, written
// as the format's documentation writes it: fields r0..r3, g0..g3, b0..b3 are
// the red, green and blue of endpoints 0 to 3 (endpoints 0 and 1 for the first
// region, 2 and 3 for the second); v[a:b] takes a-b+1 bits into bits b up to
// a, lowest first; with a < b the bits go in reverse, from bit b down to bit
// a. The partition number (5 bits in two-region modes) follows.
constexpr std::array<std::string_view, 14> LayoutTexts = {
    // 0
    "g2[4],b2[4],b3[4],r0[9:0],g0[9:0],b0[9:0],r1[4:0],g3[4],g2[3:0],g1[4:0],b3[0],g3[3:0],"
    "b1[4:0],b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]",
    // 1
    "g2[5],g3[4],g3[5],r0[6:0],b3[0],b3[1],b2[4],g0[6:0],b2[5],b3[2],g2[4],b0[6:0],b3[3],"
    "b3[5],b3[4],r1[5:0],g2[3:0],g1[5:0],g3[3:0],b1[5:0],b2[3:0],r2[5:0],r3[5:0]",
    // 2
    "r0[9:0],g0[9:0],b0[9:0],r1[4:0],r0[10],g2[3:0],g1[3:0],g0[10],b3[0],g3[3:0],b1[3:0],"
    "b0[10],b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]",
    // 6
    "r0[9:0],g0[9:0],b0[9:0],r1[3:0],r0[10],g3[4],g2[3:0],g1[4:0],g0[10],g3[3:0],b1[3:0],"
    "b0[10],b3[1],b2[3:0],r2[3:0],b3[0],b3[2],r3[3:0],g2[4],b3[3]",
    // 10
    "r0[9:0],g0[9:0],b0[9:0],r1[3:0],r0[10],b2[4],g2[3:0],g1[3:0],g0[10],b3[0],g3[3:0],"
    "b1[4:0],b0[10],b2[3:0],r2[3:0],b3[1],b3[2],r3[3:0],b3[4],b3[3]",
    // 14
    "r0[8:0],b2[4],g0[8:0],g2[4],b0[8:0],b3[4],r1[4:0],g3[4],g2[3:0],g1[4:0],b3[0],g3[3:0],"
    "b1[4:0],b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]",
    // 18
    "r0[7:0],g3[4],b2[4],g0[7:0],b3[2],g2[4],b0[7:0],b3[3],b3[4],r1[5:0],g2[3:0],g1[4:0],"
    "b3[0],g3[3:0],b1[4:0],b3[1],b2[3:0],r2[5:0],r3[5:0]",
    // 22
    "r0[7:0],b3[0],b2[4],g0[7:0],g2[5],g2[4],b0[7:0],g3[5],b3[4],r1[4:0],g3[4],g2[3:0],"
    "g1[5:0],g3[3:0],b1[4:0],b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]",
    // 26
    "r0[7:0],b3[1],b2[4],g0[7:0],b2[5],g2[4],b0[7:0],b3[5],b3[4],r1[4:0],g3[4],g2[3:0],"
    "g1[4:0],b3[0],g3[3:0],b1[5:0],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]",
    // 30
    "r0[5:0],g3[4],b3[0],b3[1],b2[4],g0[5:0],g2[5],b2[5],b3[2],g2[4],b0[5:0],g3[5],b3[3],"
    "b3[5],b3[4],r1[5:0],g2[3:0],g1[5:0],g3[3:0],b1[5:0],b2[3:0],r2[5:0],r3[5:0]",
    // 3
    "r0[9:0],g0[9:0],b0[9:0],r1[9:0],g1[9:0],b1[9:0]",
    // 7
    "r0[9:0],g0[9:0],b0[9:0],r1[8:0],r0[10],g1[8:0],g0[10],b1[8:0],b0[10]",
    // 11
    "r0[9:0],g0[9:0],b0[9:0],r1[7:0],r0[10:11],g1[7:0],g0[10:11],b1[7:0],b0[10:11]",
    // 15
    "r0[9:0],g0[9:0],b0[9:0],r1[3:0],r0[10:15],g1[3:0],g0[10:15],b1[3:0],b0[10:15]",
};

constexpr bool TwoRegions(const Bc6hMode& mode) {
    return (mode.number & 3) != 3;
}

// A layout as the destination of each bit: endpoint component (endpoint * 3 +
// channel) times 16 plus the bit.
struct BitTargets {
    std::array<std::uint8_t, 75> target{};
    unsigned count = 0;
};

constexpr unsigned ParseNumber(std::string_view text, std::size_t& at) {
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    }
    return value;
}

constexpr BitTargets ParseLayout(std::string_view layout) {
    BitTargets targets;
    std::size_t at = 0;
    while (at < layout.size()) {
        const unsigned channel = layout[at] == 'r' ? 0 : layout[at] == 'g' ? 1 : 2;
        const unsigned endpoint = static_cast<unsigned>(layout[at + 1] - '0');
        at += 3;  // "r0["
        const unsigned left = ParseNumber(layout, at);
        unsigned right = left;
        if (layout[at] == ':') {
            ++at;
            right = ParseNumber(layout, at);
        }
        at += 2;  // "]," (or "]" at the end)
        // The first bit read goes to bit `right`, the next ones toward `left`.
        const unsigned component = endpoint * 3 + channel;
        for (unsigned i = 0, count = (left > right ? left - right : right - left) + 1; i < count;
             ++i) {
            const unsigned bit = left >= right ? right + i : right - i;
            targets.target[targets.count++] = static_cast<std::uint8_t>(component * 16 + bit);
        }
    }
    return targets;
}

constexpr std::array<BitTargets, 14> ParseLayouts() {
    std::array<BitTargets, 14> layouts{};
    for (std::size_t i = 0; i < Modes.size(); ++i) {
        layouts[i] = ParseLayout(LayoutTexts[i]);
    }
    return layouts;
}

constexpr std::array<BitTargets, 14> Layouts = ParseLayouts();

// Each layout fills exactly the bits between the mode and the partition.
static_assert([] {
    for (std::size_t i = 0; i < Modes.size(); ++i) {
        const unsigned modeBits = Modes[i].number < 2 ? 2 : 5;
        const unsigned partitionBits = TwoRegions(Modes[i]) ? 5 : 0;
        const unsigned indexBits = TwoRegions(Modes[i]) ? 46 : 63;
        if (modeBits + Layouts[i].count + partitionBits + indexBits != 128) {
            return false;
        }
    }
    return true;
}());

// The entry of Modes for each value of the low five bits; -1 for the reserved
// values (19, 23, 27, 31).
constexpr std::array<std::int8_t, 32> ModeIndex = [] {
    std::array<std::int8_t, 32> index{};
    for (unsigned bits = 0; bits < 32; ++bits) {
        const unsigned number = (bits & 3) < 2 ? (bits & 3) : bits;
        index[bits] = -1;
        for (std::size_t i = 0; i < Modes.size(); ++i) {
            if (Modes[i].number == number) {
                index[bits] = static_cast<std::int8_t>(i);
            }
        }
    }
    return index;
}();

int SignExtend(int value, unsigned bits) {
    const int sign = 1 << (bits - 1);
    return ((value & ((sign << 1) - 1)) ^ sign) - sign;
}

// An endpoint component stretched to the full 16-bit range (unsigned) or to
// -0x7FFF..0x7FFF (signed), so that interpolation works on whole values.
int Unquantize(int value, unsigned bits, bool isSigned) {
    if (!isSigned) {
        if (bits >= 15 || value == 0) {
            return value;
        }
        if (value == (1 << bits) - 1) {
            return 0xFFFF;
        }
        return ((value << 16) + 0x8000) >> bits;
    }
    if (bits >= 16) {
        return value;
    }
    const int magnitude = value < 0 ? -value : value;
    int result;
    if (magnitude == 0) {
        result = 0;
    } else if (magnitude >= (1 << (bits - 1)) - 1) {
        result = 0x7FFF;
    } else {
        result = ((magnitude << 15) + 0x4000) >> (bits - 1);
    }
    return value < 0 ? -result : result;
}

// An interpolated value scaled into the half float range (by 31/64 unsigned,
// by 31/32 of the magnitude signed) and given as half float bits. A signed
// magnitude that scales to 0 is +0, never -0.
std::uint16_t FinishUnquantize(int value, bool isSigned) {
    if (!isSigned) {
        return static_cast<std::uint16_t>((value * 31) >> 6);
    }
    if (value < 0) {
        const int magnitude = (-value * 31) >> 5;
        return static_cast<std::uint16_t>(magnitude == 0 ? 0 : 0x8000 | magnitude);
    }
    return static_cast<std::uint16_t>((value * 31) >> 5);
}

}  // namespace

Bc6hTexels DecodeBc6hBlock(std::span<const std::byte, 16> block, bool isSigned) {
    Bc6hTexels texels{};
    const auto modeBits = static_cast<unsigned>(block[0]) & 31;
    const int modeIndex = ModeIndex[modeBits];
    if (modeIndex < 0) {
        for (auto& texel : texels) {
            texel[3] = HalfOne;
        }
        return texels;
    }
    const Bc6hMode& mode = Modes[static_cast<std::size_t>(modeIndex)];
    const BitTargets& layout = Layouts[static_cast<std::size_t>(modeIndex)];
    const bool twoRegions = TwoRegions(mode);
    const unsigned endpoints = twoRegions ? 4 : 2;

    bptc::BlockBits bits(block);
    const unsigned start = mode.number < 2 ? 2 : 5;
    std::array<int, 12> component{};
    for (unsigned i = 0; i < layout.count; ++i) {
        const unsigned target = layout.target[i];
        component[target >> 4] |= static_cast<int>(bits.Bit(start + i) << (target & 15));
    }
    bits.Seek(start + layout.count);
    const unsigned partition = bits.Read(twoRegions ? 5 : 0);

    // Endpoint 0 is signed only in the signed variant; the others also when
    // they are deltas. Deltas are added to endpoint 0 and wrap at its width.
    const int mask = (1 << mode.endpointBits) - 1;
    for (unsigned channel = 0; channel < 3; ++channel) {
        int& base = component[channel];
        if (isSigned) {
            base = SignExtend(base, mode.endpointBits);
        }
        for (unsigned e = 1; e < endpoints; ++e) {
            int& value = component[e * 3 + channel];
            if (mode.transformed || isSigned) {
                value = SignExtend(value, mode.deltaBits[channel]);
            }
            if (mode.transformed) {
                value = (value + base) & mask;
                if (isSigned) {
                    value = SignExtend(value, mode.endpointBits);
                }
            }
        }
    }
    for (unsigned i = 0; i < endpoints * 3; ++i) {
        component[i] = Unquantize(component[i], mode.endpointBits, isSigned);
    }

    const unsigned indexBits = twoRegions ? 3 : 4;
    const unsigned regions = twoRegions ? 2 : 1;
    for (unsigned texel = 0; texel < bptc::TexelsPerBlock; ++texel) {
        const bool anchor = bptc::IsAnchor(regions, partition, texel);
        const int weight = bptc::Weight(indexBits, bits.Read(indexBits - (anchor ? 1u : 0u)));
        const unsigned first = bptc::SubsetOf(regions, partition, texel) * 6;
        for (unsigned channel = 0; channel < 3; ++channel) {
            const int value = bptc::Interpolate(component[first + channel],
                                                component[first + 3 + channel], weight);
            texels[texel][channel] = FinishUnquantize(value, isSigned);
        }
        texels[texel][3] = HalfOne;
    }
    return texels;
}

}  // namespace ostrevel
