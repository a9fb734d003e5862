/*
 * Computes an MD5 digest of a byte span in one call and prints digests as hexadecimal. Md5SumOf
 * runs Compress over the whole 64-byte blocks straight from the input, then over one or two padded
 * blocks built on the stack, and writes the four state words out as sixteen bytes. The state lives
 * in Md5SumOf and is passed by reference, so the blocks must go in in order; nothing is kept
 * between calls.
 */
#include "md5_sum.h"

#include <bit>

namespace ostrevel::test {
namespace {

// The integer parts of 2^32 * |sin(i + 1)|.
constexpr std::uint32_t Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Each round's four rotations, one round per sixteen steps.
constexpr int Rotations[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Folds one block into `state`. `block` must have 64 readable bytes; they are joined into words
// one by one, so neither the machine's byte order nor the block's alignment matters.
void Compress(std::array<std::uint32_t, 4>& state, const std::uint8_t* block) {
    std::uint32_t words[16];
    for (int i = 0; i < 16; ++i) {
        words[i] = static_cast<std::uint32_t>(block[4 * i]) |
                   static_cast<std::uint32_t>(block[4 * i + 1]) << 8 |
                   static_cast<std::uint32_t>(block[4 * i + 2]) << 16 |
                   static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        std::uint32_t mixed = 0;
        int word = 0;
        // Each round mixes b, c and d its own way and visits the sixteen words once each in its
        // own order: steps 16, 17 and 18 read words 1, 6 and 11.
        switch (round) {
            case 0:
                mixed = (b & c) | (~b & d);
                word = step;
                break;
            case 1:
                mixed = (b & d) | (c & ~d);
                word = (5 * step + 1) % 16;
                break;
            case 2:
                mixed = b ^ c ^ d;
                word = (3 * step + 5) % 16;
                break;
            default:
                mixed = c ^ (b | ~d);
                word = (7 * step) % 16;
                break;
        }
        const std::uint32_t rotated =
            std::rotl(a + mixed + Sines[step] + words[word], Rotations[round][step % 4]);
        // The four values move along by one place. b changes last, because c must take its old
        // value.
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    // The block's result is added to the state it began with, modulo 2^32, which chains it to the
    // blocks before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

Md5Sum Md5SumOf(std::span<const std::byte> bytes) {
    std::array<std::uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::size_t at = 0;
    // Input shorter than 64 bytes skips this loop. Input of exactly 64 bytes leaves a rest of 0,
    // and the tail is then a block of padding alone.
    for (; at + 64 <= bytes.size(); at += 64) {
        Compress(state, reinterpret_cast<const std::uint8_t*>(bytes.data() + at));
    }
    // The rest, a 1 bit, zeros up to 56 bytes of a block, the length in bits.
    std::uint8_t tail[128] = {};
    const std::size_t rest = bytes.size() - at;
    for (std::size_t i = 0; i < rest; ++i) {
        tail[i] = static_cast<std::uint8_t>(bytes[at + i]);
    }
    tail[rest] = 0x80;
    // The 0x80 byte and the length need nine bytes after the rest: 55 bytes still fit one block
    // (55 + 1 + 8 = 64), 56 need a second.
    const std::size_t tailSize = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (int i = 0; i < 8; ++i) {
        tail[tailSize - 8 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(bits >> (8 * i));
    }
    for (std::size_t block = 0; block < tailSize; block += 64) {
        Compress(state, tail + block);
    }
    Md5Sum sum{};
    for (std::size_t i = 0; i < 16; ++i) {
        // Low byte first: a word 0x67452301 comes out as 01 23 45 67.
        sum[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
    }
    return sum;
}

std::string HexOf(const Md5Sum& sum) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : sum) {
        text += Digits[b >> 4];
        text += Digits[b & 15];
    }
    return text;
}

}  // namespace ostrevel::test
