#include "conversion_plan.h"

#include <algorithm>
#include <limits>

#include "vtf_format.h"

namespace ostrevel {
namespace {

// Offsets in the table are 32 bits: a lowered file must not grow past them.
constexpr std::uint64_t MaxTargetSize = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t StoredCubeFaces = 6;

struct DataStart {
    std::uint64_t offset = 0;
    std::size_t entryOffset = 0;
    bool image = false;
    bool compression = false;
};

// What the texture is, for the reasons: the first thing that makes it need
// more than a new version byte.
std::string Subject(const VtfHeader& header, bool compressed) {
    if (compressed) {
        return "compressed image data";
    }
    return header.IsEnvironmentMap() ? "environment map" : "texture";
}

}  // namespace

ConversionPlanResult PlanConversion(const VtfHeader& header, std::uint64_t fileSize,
                                    const CompressionInfo& compression,
                                    const ConversionRequest& request) {
    const bool compressed = compression.state == CompressionInfo::State::Compressed;
    const std::string subject = Subject(header, compressed);
    const auto problem = [&](const std::string& text) {
        return ConversionPlanResult{std::nullopt, subject + " " + text};
    };
    if (!header.tableValid) {
        return problem("whose header or resource table does not fit the file");
    }
    if (compressed && !compression.method) {
        return problem("in a method that cannot be read");
    }
    const ImageFormatSize sourceSize = request.sourceSize;
    // Rewritten data takes the size of the 7.4 format it is written in.
    const FormatMeaning* rewritten =
        request.transcode ? ReadersMeaning(request.targetFormat) : nullptr;
    const ImageFormatSize targetSize = rewritten != nullptr ? rewritten->size : sourceSize;
    if (!sourceSize.Known() || !targetSize.Known()) {
        return problem("in image format " + std::to_string(header.format) +
                       ", whose size cannot be computed with certainty");
    }
    const std::optional<VtfResource> image = FindSingleImage(header);
    if (!image) {
        return problem("whose image data cannot be located");
    }

    ConversionPlan plan;
    ImageConversion& conversion = plan.image;
    conversion.sourceFormat = header.format;
    conversion.targetFormat = request.targetFormat;
    conversion.transcoded = request.transcode;
    conversion.seventhFace = header.IsEnvironmentMap();
    const std::uint32_t faces = header.IsEnvironmentMap() ? StoredCubeFaces : 1;
    GeometryPlan source =
        PlanImageGeometry(header, sourceSize, faces, std::numeric_limits<std::uint64_t>::max());
    const GeometryPlan target = PlanImageGeometry(
        header, targetSize, faces + (conversion.seventhFace ? 1 : 0), MaxTargetSize);
    if (!source.geometry) {
        return problem(source.problem);
    }
    if (!target.geometry) {
        return problem("too large to lower: the 7.4 file would exceed 4 GB");
    }
    conversion.source = std::move(*source.geometry);
    for (const MipLevel& level : target.geometry->levels) {
        conversion.targetFaceBytes.push_back(level.faceBytes);
    }
    const std::uint64_t targetImageBytes = target.geometry->Bytes();
    if (compressed) {
        conversion.method = compression.method;
        conversion.sizesOffset = std::uint64_t{compression.dataOffset} + CompressionSizesOffset;
        if (compression.length !=
            CompressionSizesOffset - CompressionStrengthOffset + 4 * conversion.ChunkCount()) {
            return problem("whose compression resource does not list one size for each image");
        }
    }

    std::vector<DataStart> starts;
    for (const VtfResource& resource : header.resources) {
        if (!resource.HasData()) {
            continue;
        }
        if (resource.value < header.headerSize || resource.value > fileSize) {
            return problem("with a resource outside the file or inside its header");
        }
        starts.push_back({resource.value, resource.entryOffset,
                          resource.entryOffset == image->entryOffset,
                          compressed && resource.entryOffset == compression.entryOffset});
    }
    std::sort(starts.begin(), starts.end(),
              [](const DataStart& a, const DataStart& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < starts.size(); ++i) {
        if (starts[i].offset == starts[i - 1].offset) {
            return problem("whose resources start at the same offset");
        }
    }

    // The header is copied whole, or around the compression resource's entry
    // when that goes; up to the first data, whatever lies between.
    const std::uint64_t removedEntry = compressed ? ResourceEntrySize : 0;
    if (compressed) {
        const std::uint64_t entry = compression.entryOffset;
        plan.pieces.push_back({LayoutPiece::Kind::Copy, 0, entry});
        plan.pieces.push_back({LayoutPiece::Kind::Copy, entry + ResourceEntrySize,
                               starts.front().offset - entry - ResourceEntrySize});
    } else {
        plan.pieces.push_back({LayoutPiece::Kind::Copy, 0, starts.front().offset});
    }
    std::uint64_t written = starts.front().offset - removedEntry;
    std::vector<std::pair<std::size_t, std::uint64_t>> newOffsets;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const DataStart& start = starts[i];
        const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1].offset : fileSize;
        if (start.compression) {
            if (end - start.offset != 4 + std::uint64_t{compression.length}) {
                return problem("whose compression resource does not end where the next data does");
            }
            continue;
        }
        newOffsets.emplace_back(start.entryOffset, written);
        if (start.image) {
            // Stored as it is, the image data must fill exactly what lies
            // between its offset and the next data or the end of the file.
            if (!compressed && conversion.source.Bytes() != end - start.offset) {
                return problem(conversion.source.Bytes() > end - start.offset
                                   ? "whose image data is larger than the space it has"
                                   : "whose image data does not end where the next data or "
                                     "the file does");
            }
            plan.imageStart = start.offset;
            plan.imageEnd = end;
            plan.pieces.push_back({LayoutPiece::Kind::Image, start.offset, targetImageBytes});
            written += targetImageBytes;
        } else {
            plan.pieces.push_back({LayoutPiece::Kind::Copy, start.offset, end - start.offset});
            written += end - start.offset;
        }
        if (written > MaxTargetSize) {
            return problem("too large to lower: the 7.4 file would exceed 4 GB");
        }
    }
    plan.targetSize = written;

    plan.patches.push_back({VersionByteOffset, static_cast<std::uint32_t>(TargetVersionByte), 1});
    if (compressed) {
        plan.patches.push_back({HeaderSizeOffset,
                                static_cast<std::uint32_t>(header.headerSize - ResourceEntrySize),
                                4});
        plan.patches.push_back({ResourceCountOffset, header.resourceCount - 1, 4});
    }
    // A first frame of 0xFFFF, which a widely used reader takes for "no sphere
    // map" in files before 7.5, becomes 0, as in the environment maps of 7.5.
    if (header.IsEnvironmentMap() && header.firstFrame == 0xFFFF) {
        plan.patches.push_back({FirstFrameOffset, 0, 2});
    }
    if (request.targetFormat != header.format) {
        plan.patches.push_back({FormatOffset, static_cast<std::uint32_t>(request.targetFormat), 4});
    }
    if ((header.flags & request.clearedFlags) != 0) {
        plan.patches.push_back({FlagsOffset, header.flags & ~request.clearedFlags, 4});
    }
    for (const auto& [entryOffset, offset] : newOffsets) {
        const std::uint64_t newEntry = compressed && entryOffset > compression.entryOffset
                                           ? entryOffset - ResourceEntrySize
                                           : entryOffset;
        plan.patches.push_back(
            {newEntry + ResourceEntryValueOffset, static_cast<std::uint32_t>(offset), 4});
    }
    return {std::move(plan), {}};
}

}  // namespace ostrevel
