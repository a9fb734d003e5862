#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace ostrevel::test {

// One field of a BC6H or BC7 block: `bits` bits of `value`, lowest first.
struct BlockField {
    std::uint32_t value = 0;
    unsigned bits = 0;
};

using Block = std::array<std::byte, 16>;

// A block written field after field from its lowest bit up, as the formats
// store them; bits past the last field are 0.
inline Block WriteBlock(std::initializer_list<BlockField> fields) {
    Block block{};
    unsigned position = 0;
    for (const BlockField& field : fields) {
        for (unsigned bit = 0; bit < field.bits; ++bit, ++position) {
            if ((field.value >> bit) & 1) {
                block[position / 8] |= std::byte(1u << (position % 8));
            }
        }
    }
    return block;
}

// The bits of `value` from `high` down to `low`, for the fields a layout
// stores in reverse (the first bit written is bit `high`).
inline BlockField Reversed(std::uint32_t value, unsigned high, unsigned low) {
    std::uint32_t field = 0;
    for (unsigned i = 0; i <= high - low; ++i) {
        field |= ((value >> (high - i)) & 1) << i;
    }
    return {field, high - low + 1};
}

}  // namespace ostrevel::test
