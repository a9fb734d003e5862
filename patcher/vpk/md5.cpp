/*
 * Computes MD5 digests over data that arrives in pieces of any size. Add cuts the input into
 * 64-byte blocks, holding an incomplete one back in the object, and Block mixes each full one into
 * the four state words. Finish feeds the padding through Add as well and then reads the digest out
 * of the state, so an object serves one message and must not be added to or finished again
 * afterwards.
 */
#include "md5.h"

#include <bit>
#include <cstring>
#include <utility>

namespace ostrevel {
namespace {

constexpr std::array<std::uint32_t, 64> Sines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Four shifts for each round of 16 steps, used in turn: step 17 is in round 1 at place 1, so it
// takes entry 5, which is 9.
constexpr std::array<int, 16> Shifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// Assembles the word byte by byte, so the result depends neither on the machine's byte order nor
// on the alignment of the address.
std::uint32_t LoadLittle(const std::byte* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

namespace {

// One of the 64 steps; `I` known at compile time, so that the round's
// function, the word and the shift are fixed in each unrolled step.
template <unsigned I>
inline void Step(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                 const std::array<std::uint32_t, 16>& words) {
    std::uint32_t mixed = 0;
    unsigned word = 0;
    if constexpr (I < 16) {
        mixed = (b & c) | (~b & d);
        word = I;
    } else if constexpr (I < 32) {
        mixed = (d & b) | (~d & c);
        // Each round reads all 16 words in an order of its own: here step 16 takes word 1 and step
        // 17 word 6.
        word = (5 * I + 1) % 16;
    } else if constexpr (I < 48) {
        mixed = b ^ c ^ d;
        word = (3 * I + 5) % 16;
    } else {
        mixed = c ^ (b | ~d);
        word = (7 * I) % 16;
    }
    const std::uint32_t rotated =
        std::rotl(a + mixed + Sines[I] + words[word], Shifts[(I / 16) * 4 + I % 4]);
    // The four variables change roles after each step. The rotated sum was taken from the old
    // values above, and b is passed on to c before it grows, so these lines must keep their order.
    a = d;
    d = c;
    c = b;
    b += rotated;
}

// The comma fold runs the steps strictly from left to right, which matters because each one works
// on what the last one left.
template <unsigned... I>
inline void Steps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                  const std::array<std::uint32_t, 16>& words,
                  std::integer_sequence<unsigned, I...>) {
    (Step<I>(a, b, c, d, words), ...);
}

}  // namespace

void Md5::Block(const std::byte* block) {
    std::array<std::uint32_t, 16> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = LoadLittle(block + 4 * i);
    }
    std::uint32_t a = state_[0];
    std::uint32_t b = state_[1];
    std::uint32_t c = state_[2];
    std::uint32_t d = state_[3];
    // The steps work on copies, because the state from before the block has to be added to their
    // result below.
    Steps(a, b, c, d, words, std::make_integer_sequence<unsigned, 64>());
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

// Between calls pendingSize_ stays below 64, since a full block is mixed in at once. With 10 bytes
// pending and 100 added, 54 complete the first block and the other 46 become the new pending
// bytes.
void Md5::Add(std::span<const std::byte> data) {
    if (data.empty()) {
        return;  // an empty span may have no address to copy from
    }
    length_ += data.size();
    if (pendingSize_ > 0) {
        const std::size_t take = std::min(data.size(), pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, data.data(), take);
        pendingSize_ += take;
        data = data.subspan(take);
        if (pendingSize_ < pending_.size()) {
            return;
        }
        Block(pending_.data());
        pendingSize_ = 0;
    }
    while (data.size() >= pending_.size()) {
        Block(data.data());
        data = data.subspan(pending_.size());
    }
    if (!data.empty()) {
        std::memcpy(pending_.data(), data.data(), data.size());
        pendingSize_ = data.size();
    }
}

Md5Digest Md5::Finish() {
    // Taken before the padding goes through Add, which counts those bytes into length_ too.
    const std::uint64_t bits = length_ * 8;
    // 72 bytes are the most needed: with 56 pending, the padding is 64 and the length takes 8.
    // With 55 pending, 1 and 8 are enough. Either way the total ends on a block boundary, so
    // nothing stays pending.
    std::array<std::byte, 72> tail{};
    tail[0] = std::byte{0x80};
    // Padding to 56 bytes past a block boundary, then the length in bits.
    const std::size_t padding = pendingSize_ < 56 ? 56 - pendingSize_ : 120 - pendingSize_;
    for (int i = 0; i < 8; ++i) {
        tail[padding + static_cast<std::size_t>(i)] = static_cast<std::byte>(bits >> (8 * i));
    }
    Add(std::span(tail).first(padding + 8));
    Md5Digest digest{};
    for (std::size_t i = 0; i < 16; ++i) {
        digest[i] = static_cast<std::byte>(state_[i / 4] >> (8 * (i % 4)));
    }
    return digest;
}

Md5Digest Md5Of(std::span<const std::byte> data) {
    Md5 md5;
    md5.Add(data);
    return md5.Finish();
}

}  // namespace ostrevel
