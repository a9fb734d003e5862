// Decodes a file of raw 16-byte BC7 or BC6H blocks with Ostrevel's decoders,
// for bc_pillow_test.py to compare with an independent decoder:
//   bc_block_tool bc7|bc6h-signed|bc6h-unsigned BLOCKS TEXELS
// writes each block's 16 texels, row by row: R, G, B, A bytes for BC7, four
// little-endian half floats for BC6H.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "patcher/vtf/bc6h_decoder.h"
#include "patcher/vtf/bc7_decoder.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bc_block_tool bc7|bc6h-signed|bc6h-unsigned BLOCKS TEXELS\n");
        return 2;
    }
    const std::string_view kind = argv[1];
    if (kind != "bc7" && kind != "bc6h-signed" && kind != "bc6h-unsigned") {
        std::fprintf(stderr, "bc_block_tool: unknown kind %s\n", argv[1]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<char> blocks((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    if (!in.is_open() || blocks.size() % 16 != 0) {
        std::fprintf(stderr, "bc_block_tool: cannot read whole blocks from %s\n", argv[2]);
        return 1;
    }
    std::vector<unsigned char> texels;
    for (std::size_t at = 0; at < blocks.size(); at += 16) {
        const std::span<const std::byte, 16> block(
            reinterpret_cast<const std::byte*>(blocks.data() + at), 16);
        if (kind == "bc7") {
            for (const auto& texel : ostrevel::DecodeBc7Block(block)) {
                texels.insert(texels.end(), texel.begin(), texel.end());
            }
        } else {
            for (const auto& texel : ostrevel::DecodeBc6hBlock(block, kind == "bc6h-signed")) {
                for (const std::uint16_t half : texel) {
                    texels.push_back(static_cast<unsigned char>(half & 0xFF));
                    texels.push_back(static_cast<unsigned char>(half >> 8));
                }
            }
        }
    }
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(texels.data()),
              static_cast<std::streamsize>(texels.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "bc_block_tool: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
