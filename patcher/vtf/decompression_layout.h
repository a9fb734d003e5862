#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vtf_compression_info.h"
#include "vtf_header_reader.h"

namespace ostrevel {

// One stretch of the new file, in the order they are written.
struct LayoutPiece {
    enum class Kind {
        Copy,   // bytes of the original, as they are
        Image,  // the image data, decompressed
    };
    Kind kind = Kind::Copy;
    std::uint64_t from = 0;  // for Copy: where the bytes lie in the original
    std::uint64_t size = 0;  // the bytes this piece takes in the new file
};

// A little-endian field of the new header, written over the copied bytes.
struct FieldPatch {
    std::uint64_t offset = 0;
    std::uint32_t value = 0;
    std::uint8_t size = 0;
};

// How a file with compressed image data becomes a 7.4 file: the header without
// the compression resource's entry, every other resource's data as it was, the
// image data decompressed (with a seventh, zero face a frame for an
// environment map) and the offsets in the table moved to match.
struct DecompressionLayout {
    CompressionMethod method = CompressionMethod::Deflate;
    std::vector<LayoutPiece> pieces;
    std::vector<FieldPatch> patches;
    std::uint64_t targetSize = 0;

    // The compressed image data in the original, and where its list of chunk
    // sizes starts: one 32-bit size for each stored face of each frame of each
    // mip level, in the order the chunks lie.
    std::uint64_t imageStart = 0;
    std::uint64_t imageEnd = 0;
    std::uint64_t sizesOffset = 0;
    std::uint32_t frames = 0;
    std::uint32_t faces = 0;  // stored faces a frame: 6 for an environment map, else 1
    bool seventhFace = false;
    // The decompressed bytes of one chunk at each mip level, in stored order.
    std::vector<std::uint64_t> faceBytes;

    std::uint64_t ChunkCount() const { return faceBytes.size() * frames * faces; }
};

struct DecompressionPlan {
    std::optional<DecompressionLayout> layout;
    std::string problem;  // why there is no layout, in plain words
};

// The layout for a header whose compression resource says Compressed with a
// known method, when the table, the resources and the computed sizes add up;
// otherwise the reason. No I/O: whether the listed chunk sizes add up to the
// image data is checked when they are read.
DecompressionPlan PlanDecompression(const VtfHeader& header, std::uint64_t fileSize,
                                    const CompressionInfo& compression);

}  // namespace ostrevel
