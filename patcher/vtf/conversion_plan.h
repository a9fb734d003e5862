#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_geometry.h"
#include "vtf_compression_info.h"
#include "vtf_header_reader.h"

namespace ostrevel {

// One stretch of the new file, in the order they are written.
struct LayoutPiece {
    enum class Kind {
        Copy,   // bytes of the original, as they are
        Image,  // the image data, converted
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

// What becomes of the image data, face by face in stored order.
struct ImageConversion {
    ImageGeometry source;  // the faces as stored, in the original's format
    std::int32_t sourceFormat = 0;
    // The number written: the source's, the number 7.4 readers give the same
    // format, or the 7.4 format the data is rewritten in.
    std::int32_t targetFormat = 0;
    bool transcoded = false;                     // the data is rewritten in the target format
    std::vector<std::uint64_t> targetFaceBytes;  // for each mip level, in stored order
    // A zero face after the six of each frame: what a 7.4 environment map has.
    bool seventhFace = false;
    // Compressed: one chunk for each stored face, whose sizes are listed at
    // sizesOffset in the original.
    std::optional<CompressionMethod> method;
    std::uint64_t sizesOffset = 0;

    std::uint64_t ChunkCount() const { return source.levels.size() * source.FacesPerLevel(); }
    bool Transcoded() const { return transcoded; }
};

// How a file becomes a 7.4 file when more than its version byte must change:
// the header (without the compression resource's entry when the data was
// compressed), every other resource's data as it was, the image data
// converted, and the offsets and fields of the header set to match, the
// resource table's entries in the order 7.4 readers search it in.
struct ConversionPlan {
    std::uint64_t imageStart = 0;  // the image data in the original
    std::uint64_t imageEnd = 0;
    ImageConversion image;
    std::vector<LayoutPiece> pieces;
    std::vector<FieldPatch> patches;
    std::uint64_t targetSize = 0;
};

struct ConversionPlanResult {
    std::optional<ConversionPlan> plan;
    std::string problem;  // why there is no plan, in plain words
};

// What the image data is, and what the new file must differ in besides its
// version.
struct ConversionRequest {
    // The size of the data as the lineage that wrote the file reads its
    // format number; none where it is not certain.
    ImageFormatSize sourceSize;
    // The format number written (the header's, unless it is renumbered or
    // the data rewritten).
    std::int32_t targetFormat = 0;
    // The data is rewritten in the target format (see LoweredFormatOf).
    bool transcode = false;
    // The header's flags as the new file holds them: lowered (see
    // LoweredFlags), and without the alpha flags where rewritten data's alpha
    // is opaque.
    std::uint32_t flags = 0;
};

// The plan for a header whose image data needs rewriting: an environment map
// (a seventh face a frame), compressed image data (decompressed), a format
// renumbered or rewritten; when the table, the resources and the computed
// sizes add up. No I/O: whether the listed chunk sizes add up to the compressed data is
// checked when they are read.
ConversionPlanResult PlanConversion(const VtfHeader& header, std::uint64_t fileSize,
                                    const CompressionInfo& compression,
                                    const ConversionRequest& request);

}  // namespace ostrevel
