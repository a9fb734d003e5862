#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrevel::bptc {

// The 128 bits of one BC6H or BC7 block, read as the formats store them:
// fields one after another from the lowest bit of the first byte up.
class BlockBits {
public:
    explicit BlockBits(std::span<const std::byte, 16> block)
        : low_(Word(block.first<8>())), high_(Word(block.last<8>())) {}

    // The next `count` (0..32) bits, the first of them the lowest.
    std::uint32_t Read(unsigned count) {
        const std::uint32_t value = Peek(position_, count);
        position_ += count;
        return value;
    }

    // The bit at `position` (0..127), wherever the reading stands.
    std::uint32_t Bit(unsigned position) const { return Peek(position, 1); }

    unsigned Position() const { return position_; }
    void Seek(unsigned position) { position_ = position; }

private:
    static std::uint64_t Word(std::span<const std::byte, 8> bytes) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        }
        return word;
    }

    std::uint32_t Peek(unsigned position, unsigned count) const {
        if (count == 0 || position >= 128) {
            return 0;
        }
        std::uint64_t bits;
        if (position >= 64) {
            bits = high_ >> (position - 64);
        } else if (position == 0) {
            bits = low_;
        } else {
            bits = (low_ >> position) | (high_ << (64 - position));
        }
        return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << count) - 1));
    }

    std::uint64_t low_;
    std::uint64_t high_;
    unsigned position_ = 0;
};

}  // namespace ostrevel::bptc
