#include "bc7_decoder.h"

#include <bit>
#include <utility>

#include "bptc_block_bits.h"
#include "bptc_tables.h"

namespace ostrevel {
namespace {

// How each of the eight modes lays out its block, field after field.
struct Bc7Mode {
    std::uint8_t subsets;
    std::uint8_t partitionBits;
    std::uint8_t rotationBits;
    std::uint8_t indexSelectionBits;
    std::uint8_t colorBits;
    std::uint8_t alphaBits;           // 0: alpha is not stored and is 255
    std::uint8_t endpointPBits;       // 1: one P-bit per endpoint
    std::uint8_t sharedPBits;         // 1: one P-bit per subset, for both its endpoints
    std::uint8_t indexBits;           // primary indices
    std::uint8_t secondaryIndexBits;  // 0: none
};

constexpr std::array<Bc7Mode, 8> Modes = {{
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0},
    {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
    {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
    {1, 0, 2, 1, 5, 6, 0, 0, 2, 3},
    {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0},
    {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
}};

using Endpoint = std::array<unsigned, 4>;

// A P-bit is the lowest bit of every component of its endpoint.
void AppendPBit(Endpoint& endpoint, unsigned pBit) {
    for (unsigned& component : endpoint) {
        component = (component << 1) | pBit;
    }
}

// A component of `bits` bits (P-bit included) widened to 8 bits by repeating
// its top bits below it.
unsigned Widen(unsigned value, unsigned bits) {
    value <<= 8 - bits;
    return value | (value >> bits);
}

}  // namespace

Bc7Texels DecodeBc7Block(std::span<const std::byte, 16> block) {
    Bc7Texels texels{};
    const auto first = static_cast<unsigned>(block[0]);
    if (first == 0) {
        return texels;
    }
    // The mode is the number of zero bits below the lowest one bit.
    const auto modeNumber = static_cast<unsigned>(std::countr_zero(first));
    const Bc7Mode& mode = Modes[modeNumber];
    bptc::BlockBits bits(block);
    bits.Seek(modeNumber + 1);

    const unsigned partition = bits.Read(mode.partitionBits);
    const unsigned rotation = bits.Read(mode.rotationBits);
    const unsigned indexSelection = bits.Read(mode.indexSelectionBits);

    // Endpoints as stored: all reds (endpoint by endpoint, subset by subset),
    // then all greens, blues and alphas, then the P-bits.
    const unsigned endpoints = 2u * mode.subsets;
    std::array<Endpoint, 6> endpoint{};
    for (unsigned channel = 0; channel < 3; ++channel) {
        for (unsigned e = 0; e < endpoints; ++e) {
            endpoint[e][channel] = bits.Read(mode.colorBits);
        }
    }
    for (unsigned e = 0; e < endpoints; ++e) {
        endpoint[e][3] = bits.Read(mode.alphaBits);
    }
    const unsigned pBits = mode.endpointPBits + mode.sharedPBits;
    if (mode.endpointPBits != 0) {
        for (unsigned e = 0; e < endpoints; ++e) {
            AppendPBit(endpoint[e], bits.Read(1));
        }
    } else if (mode.sharedPBits != 0) {
        for (unsigned e = 0; e < endpoints; e += 2) {
            const unsigned pBit = bits.Read(1);
            AppendPBit(endpoint[e], pBit);
            AppendPBit(endpoint[e + 1], pBit);
        }
    }
    for (unsigned e = 0; e < endpoints; ++e) {
        for (unsigned channel = 0; channel < 3; ++channel) {
            endpoint[e][channel] = Widen(endpoint[e][channel], mode.colorBits + pBits);
        }
        endpoint[e][3] = mode.alphaBits != 0 ? Widen(endpoint[e][3], mode.alphaBits + pBits) : 255;
    }

    // The primary indices follow, then the secondary ones; an index is a bit
    // shorter at its subset's anchor texel.
    bptc::BlockBits primary = bits;
    bptc::BlockBits secondary = bits;
    secondary.Seek(bits.Position() + 16u * mode.indexBits - mode.subsets);
    for (unsigned texel = 0; texel < bptc::TexelsPerBlock; ++texel) {
        const bool anchor = bptc::IsAnchor(mode.subsets, partition, texel);
        int colorWeight =
            bptc::Weight(mode.indexBits, primary.Read(mode.indexBits - (anchor ? 1u : 0u)));
        int alphaWeight = colorWeight;
        if (mode.secondaryIndexBits != 0) {
            alphaWeight =
                bptc::Weight(mode.secondaryIndexBits,
                             secondary.Read(mode.secondaryIndexBits - (texel == 0 ? 1u : 0u)));
            // Mode 4's selection bit gives the wider indices to colour instead.
            if (indexSelection != 0) {
                std::swap(colorWeight, alphaWeight);
            }
        }
        const unsigned subset = bptc::SubsetOf(mode.subsets, partition, texel);
        const Endpoint& from = endpoint[2 * subset];
        const Endpoint& to = endpoint[2 * subset + 1];
        std::array<std::uint8_t, 4>& out = texels[texel];
        for (unsigned channel = 0; channel < 4; ++channel) {
            const int weight = channel == 3 ? alphaWeight : colorWeight;
            out[channel] = static_cast<std::uint8_t>(bptc::Interpolate(
                static_cast<int>(from[channel]), static_cast<int>(to[channel]), weight));
        }
        // Modes 4 and 5 may store one colour channel where alpha goes.
        if (rotation != 0) {
            std::swap(out[3], out[rotation - 1]);
        }
    }
    return texels;
}

}  // namespace ostrevel
