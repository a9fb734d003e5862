// How fast the lowering decodes: a 1024x1024 texture with its mips, of random
// blocks (all legal), decoded a row of blocks at a time through DecodeRows as
// the streaming conversion does, for BC7 and BC6H, and the time 1,000 such
// textures would take on one thread. Prints figures; asserts nothing.
//   bc_decode_bench [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "patcher/vtf/lowered_format.h"

namespace {

// Decodes every mip of a `size` x `size` texture once; returns the blocks.
std::uint64_t DecodeTexture(std::int32_t format, std::uint32_t size,
                            const std::vector<std::byte>& randomBlocks,
                            std::vector<std::byte>& target) {
    const ostrevel::LoweredFormat lowered = *ostrevel::LoweredFormatOf(format);
    std::uint64_t blocks = 0;
    for (std::uint32_t mip = size;; mip /= 2) {
        const std::uint32_t across = (mip + 3) / 4;
        for (std::uint32_t y = 0; y < mip; y += 4) {
            const std::uint32_t rows = std::min<std::uint32_t>(4, mip - y);
            const std::size_t sourceBytes = across * 16;
            const std::size_t offset =
                (std::size_t{y} * across * 4) % (randomBlocks.size() - sourceBytes);
            const std::span<const std::byte> source(randomBlocks.data() + offset, sourceBytes);
            const std::span<std::byte> out(target.data(),
                                           ostrevel::LoweredTargetBytes(lowered, mip, rows));
            if (!ostrevel::DecodeRows(format, mip, rows, source, out)) {
                std::fprintf(stderr, "DecodeRows refused a row\n");
                std::exit(1);
            }
            blocks += across;
        }
        if (mip == 1) {
            return blocks;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 20;
    constexpr std::uint32_t Size = 1024;
    std::mt19937_64 random(76);
    std::vector<std::byte> randomBlocks(1 << 20);
    for (std::byte& b : randomBlocks) {
        b = std::byte(random() & 0xFF);
    }
    std::vector<std::byte> target(std::size_t{Size} * 4 * 8);
    for (const auto& [format, name] : {std::pair{70, "BC7"}, std::pair{71, "BC6H"}}) {
        std::uint64_t blocks = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repetitions; ++i) {
            blocks += DecodeTexture(format, Size, randomBlocks, target);
        }
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        const double perSecond = static_cast<double>(blocks) / seconds.count();
        std::printf(
            "%-4s %.1f M blocks/s, %.1f ms per 1024x1024 texture with mips, %.0f s for "
            "1,000 on one thread\n",
            name, perSecond / 1e6, 1e3 * seconds.count() / repetitions,
            seconds.count() / repetitions * 1000);
    }
    return 0;
}
