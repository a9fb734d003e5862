/*
 * Builds, from fixed rules and a seeded generator, the bytes the LZMA tests encode, and pairs them
 * with the digests the encoded entries must have. The generators feed one table of cases; a test
 * encodes a case's input, hashes the entry and compares. The digests depend on the input bytes, so
 * a change to a generator, its seed or the order of its draws makes them stale.
 */
#include "lzma_test_cases.h"

#include <algorithm>
#include <string_view>

namespace ostrevel::test {
namespace {

// Writes the low byte first whatever the host's byte order. The index is not checked, so the
// vector must already hold at + 4 bytes.
void Put32(LzmaBytes& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
    }
}

// xorshift32: std::mt19937's distributions differ between standard libraries.
class Random {
public:
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    // Must not be zero: shifts and XORs of zero give zero for ever.
    std::uint32_t state_ = 0x2545F491;
};

}  // namespace

LzmaBytes LzmaPrologue(std::uint8_t properties, std::uint32_t dictionary) {
    LzmaBytes prologue = {std::byte{9}, std::byte{20}, std::byte{5}, std::byte{0},
                          std::byte{properties}};
    // Adds the four zero bytes that Put32 fills; a dictionary of 1 << 16 becomes 00 00 01 00 at
    // offsets 5 to 8.
    prologue.resize(9);
    Put32(prologue, 5, dictionary);
    return prologue;
}

LzmaBytes TextureLikeBytes() {
    LzmaBytes bytes(384);
    // The length is given because the signature includes its NUL, at which a plain C string would
    // end.
    const std::string_view signature("VTF\0", 4);
    std::transform(signature.begin(), signature.end(), bytes.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    Put32(bytes, 4, 7);
    Put32(bytes, 8, 5);
    Put32(bytes, 12, 80);
    Put32(bytes, 16, 8 | 8 << 16);  // width, height
    Put32(bytes, 24, 1);            // frames
    Put32(bytes, 52, 13);           // DXT1
    bytes[56] = std::byte{4};       // mipmaps
    Put32(bytes, 57, 13);
    bytes[61] = std::byte{4};
    bytes[62] = std::byte{4};
    // DXT1 blocks: two 565 colours and 2-bit indices, a few of them alike.
    for (std::size_t at = 80; at + 8 <= bytes.size(); at += 8) {
        // Blocks are numbered from 10, as the data starts at byte 80. Colours repeat every 5
        // blocks and indices every 3, so a whole block recurs after 15, which gives the encoder
        // matches among the 38.
        const auto block = static_cast<std::uint32_t>(at / 8);
        Put32(bytes, at, (0xF800U + (block % 5) * 0x0841U) | 0x001FU << 16);
        Put32(bytes, at + 4, 0x55AA55AAU ^ (block % 3) * 0x01010101U);
    }
    return bytes;
}

LzmaBytes MixedBytes(std::size_t size) {
    const std::string_view text = "materials/concrete/wall01a.vtf $basetexture ";
    LzmaBytes bytes;
    bytes.reserve(size);
    Random random;
    while (bytes.size() < size) {
        const std::uint32_t kind = random.Next() % 4;
        // The cap on the last run makes the result exactly size bytes long.
        const std::size_t length =
            std::min<std::size_t>(1 + random.Next() % 8192, size - bytes.size());
        const std::size_t back =
            bytes.empty() ? 0 : 1 + random.Next() % std::min<std::size_t>(bytes.size(), 3 << 19);
        for (std::size_t i = 0; i < length; ++i) {
            switch (bytes.empty() ? 0 : kind) {
                case 0:
                    bytes.push_back(static_cast<std::byte>(random.Next() >> 24));
                    break;
                case 1:
                    bytes.push_back(std::byte{0});
                    break;
                case 2:
                    // Indexed by the position in the whole output, so separate runs of text keep
                    // the same phase of the 44-character string.
                    bytes.push_back(static_cast<std::byte>(text[bytes.size() % text.size()]));
                    break;
                default:
                    bytes.push_back(bytes[bytes.size() - back]);
                    break;
            }
        }
    }
    return bytes;
}

std::vector<LzmaRoundTripCase> LzmaRoundTripCases() {
    // The byte is (pb * 5 + lp) * 9 + lc: (2 * 5 + 0) * 9 + 3 = 93 = 0x5D here, and (4 * 5 + 4) *
    // 9 + 0 = 216 below.
    const std::uint8_t usual = 0x5D;  // lc 3, lp 0, pb 2
    // lc 0, lp 4, pb 4: the largest lp and pb; liblzma takes no lc + lp above 4.
    const std::uint8_t wide = 216;
    return {
        {"empty", {}, usual, 1U << 16, 1U << 12, 0x6FEF9C6CE4A8D4F0ULL, 0x866194ABC95C3DF9ULL},
        {"one_byte", LzmaBytes(1, std::byte{0x42}), usual, 1U << 16, 1U << 12,
         0x1FA518B67D17ACABULL, 0xF0C9FF97CBB27CFEULL},
        {"texture_1GiB", TextureLikeBytes(), usual, 1U << 30, 1U << 12, 0x854A558CC1DC5CD8ULL,
         0x0CE23315E1232C2BULL},
        {"texture_lp4_pb4", TextureLikeBytes(), wide, 1U << 12, 1U << 12, 0x860DF26C99FC587BULL,
         0xBAC3056E192F86E6ULL},
        {"texture_100_bytes", TextureLikeBytes(), 0, 100, 100, 0x6BC0840615137724ULL,
         0x0DD7F7D1B970D845ULL},
        {"mixed_1MiB", MixedBytes(3U << 20), usual, 1U << 20, 1U << 20, 0x9AEAD5D8A142EF46ULL,
         0x1350080365AA3CD3ULL},
        {"mixed_1GiB", MixedBytes(3U << 20), usual, 1U << 30, 3U << 20, 0x5B5A48818DD4551FULL,
         0x38E4A7E5F0526B3AULL},
    };
}

// 64-bit FNV-1a: XOR first, then multiply, wrapping modulo 2^64. Empty input gives the starting
// value.
std::uint64_t Fnv1a(const LzmaBytes& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const std::byte byte : bytes) {
        hash = (hash ^ static_cast<std::uint8_t>(byte)) * 0x100000001B3ULL;
    }
    return hash;
}

}  // namespace ostrevel::test
