#include "conversion_plan.h"

#include <algorithm>
#include <limits>

#include "lowered_header.h"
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

// A step's value, or why there is none.
template <typename T>
struct OrProblem {
    std::optional<T> value;
    std::string problem;
};

// What the texture is, for the reasons: the first thing that makes it need
// more than a new version byte.
std::string Subject(const VtfHeader& header, bool compressed) {
    if (compressed) {
        return "compressed image data";
    }
    return header.IsEnvironmentMap() ? "environment map" : "texture";
}

bool IsCompressed(const CompressionInfo& compression) {
    return compression.state == CompressionInfo::State::Compressed;
}

// What the image data is as stored and what it becomes, face by face, and
// the bytes it takes in the new file.
struct PlannedImage {
    ImageConversion conversion;
    std::uint64_t targetBytes = 0;
};

// The sizes of the data as stored and as written: known with certainty, or
// no plan.
struct FormatSizes {
    ImageFormatSize source;
    ImageFormatSize target;
};

OrProblem<FormatSizes> SizesOf(const VtfHeader& header, const ConversionRequest& request) {
    // Rewritten data takes the size of the 7.4 format it is written in.
    const FormatMeaning* rewritten =
        request.transcode ? ReadersMeaning(request.targetFormat) : nullptr;
    const FormatSizes sizes{request.sourceSize,
                            rewritten != nullptr ? rewritten->size : request.sourceSize};
    if (!sizes.source.Known() || !sizes.target.Known()) {
        return {std::nullopt, "in image format " + std::to_string(header.format) +
                                  ", whose size cannot be computed with certainty"};
    }
    return {sizes, {}};
}

OrProblem<PlannedImage> PlanImage(const VtfHeader& header, const CompressionInfo& compression,
                                  const ConversionRequest& request, const FormatSizes& sizes) {
    PlannedImage planned;
    ImageConversion& conversion = planned.conversion;
    conversion.sourceFormat = header.format;
    conversion.targetFormat = request.targetFormat;
    conversion.transcoded = request.transcode;
    conversion.seventhFace = header.IsEnvironmentMap();
    const std::uint32_t faces = header.IsEnvironmentMap() ? StoredCubeFaces : 1;
    GeometryPlan source =
        PlanImageGeometry(header, sizes.source, faces, std::numeric_limits<std::uint64_t>::max());
    const GeometryPlan target = PlanImageGeometry(
        header, sizes.target, faces + (conversion.seventhFace ? 1 : 0), MaxTargetSize);
    if (!source.geometry) {
        return {std::nullopt, source.problem};
    }
    if (!target.geometry) {
        return {std::nullopt, "too large to lower: the 7.4 file would exceed 4 GB"};
    }
    conversion.source = std::move(*source.geometry);
    for (const MipLevel& level : target.geometry->levels) {
        conversion.targetFaceBytes.push_back(level.faceBytes);
    }
    planned.targetBytes = target.geometry->Bytes();
    if (IsCompressed(compression)) {
        conversion.method = compression.method;
        conversion.sizesOffset = std::uint64_t{compression.dataOffset} + CompressionSizesOffset;
        if (compression.length !=
            CompressionSizesOffset - CompressionStrengthOffset + 4 * conversion.ChunkCount()) {
            return {std::nullopt,
                    "whose compression resource does not list one size for each image"};
        }
    }
    return {std::move(planned), {}};
}

// Where each resource's data starts, in file order: all inside the file,
// past the header, no two at one offset.
OrProblem<std::vector<DataStart>> DataStarts(const VtfHeader& header, std::uint64_t fileSize,
                                             const VtfResource& image,
                                             const CompressionInfo& compression) {
    std::vector<DataStart> starts;
    for (const VtfResource& resource : header.resources) {
        if (!resource.HasData()) {
            continue;
        }
        if (resource.value < header.headerSize || resource.value > fileSize) {
            return {std::nullopt, "with a resource outside the file or inside its header"};
        }
        starts.push_back(
            {resource.value, resource.entryOffset, resource.entryOffset == image.entryOffset,
             IsCompressed(compression) && resource.entryOffset == compression.entryOffset});
    }
    std::sort(starts.begin(), starts.end(),
              [](const DataStart& a, const DataStart& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < starts.size(); ++i) {
        if (starts[i].offset == starts[i - 1].offset) {
            return {std::nullopt, "whose resources start at the same offset"};
        }
    }
    return {std::move(starts), {}};
}

// Where a resource's entry lands in the new table, and its data in the new
// file.
struct MovedResource {
    std::size_t entryOffset = 0;
    std::uint64_t offset = 0;
};

// The new file's pieces in order: the header (around the compression
// resource's entry when that goes), then every resource's data as it was, the
// image data converted; the new offset of each resource; the new size.
OrProblem<std::vector<MovedResource>> PlanLayout(const std::vector<DataStart>& starts,
                                                 std::uint64_t fileSize,
                                                 const CompressionInfo& compression,
                                                 const PlannedImage& image, ConversionPlan& plan) {
    const bool compressed = IsCompressed(compression);
    // Up to the first data, whatever lies between.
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
    std::vector<MovedResource> moved;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const DataStart& start = starts[i];
        const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1].offset : fileSize;
        if (start.compression) {
            if (end - start.offset != 4 + std::uint64_t{compression.length}) {
                return {std::nullopt,
                        "whose compression resource does not end where the next data does"};
            }
            continue;
        }
        moved.push_back({start.entryOffset, written});
        if (start.image) {
            // Stored as it is, the image data must fill exactly what lies
            // between its offset and the next data or the end of the file.
            const std::uint64_t stored = image.conversion.source.Bytes();
            if (!compressed && stored != end - start.offset) {
                return {std::nullopt, stored > end - start.offset
                                          ? "whose image data is larger than the space it has"
                                          : "whose image data does not end where the next data "
                                            "or the file does"};
            }
            plan.imageStart = start.offset;
            plan.imageEnd = end;
            plan.pieces.push_back({LayoutPiece::Kind::Image, start.offset, image.targetBytes});
            written += image.targetBytes;
        } else {
            plan.pieces.push_back({LayoutPiece::Kind::Copy, start.offset, end - start.offset});
            written += end - start.offset;
        }
        if (written > MaxTargetSize) {
            return {std::nullopt, "too large to lower: the 7.4 file would exceed 4 GB"};
        }
    }
    plan.targetSize = written;
    return {std::move(moved), {}};
}

// The entry a resource has in the new table: its offset moved where it has
// data.
VtfResource MovedEntry(const VtfResource& resource, const std::vector<MovedResource>& moved) {
    VtfResource entry = resource;
    for (const MovedResource& data : moved) {
        if (data.entryOffset == resource.entryOffset) {
            entry.value = static_cast<std::uint32_t>(data.offset);
        }
    }
    return entry;
}

// The header's fields set to match: the version, the table without the
// compression resource's entry, the format and flags of rewritten data, the
// first frame, and the table written whole, each entry with its new offset, in
// the order 7.4 readers search it in.
std::vector<FieldPatch> HeaderPatches(const VtfHeader& header, const CompressionInfo& compression,
                                      const ConversionRequest& request,
                                      const std::vector<MovedResource>& moved) {
    const bool compressed = IsCompressed(compression);
    std::vector<FieldPatch> patches;
    patches.push_back({VersionByteOffset, static_cast<std::uint32_t>(TargetVersionByte), 1});
    if (compressed) {
        patches.push_back({HeaderSizeOffset,
                           static_cast<std::uint32_t>(header.headerSize - ResourceEntrySize), 4});
        patches.push_back({ResourceCountOffset, header.resourceCount - 1, 4});
    }
    // A first frame of 0xFFFF, which a widely used reader takes for "no sphere
    // map" in files before 7.5, becomes 0, as in the environment maps of 7.5.
    if (header.IsEnvironmentMap() && header.firstFrame == 0xFFFF) {
        patches.push_back({FirstFrameOffset, 0, 2});
    }
    if (request.targetFormat != header.format) {
        patches.push_back({FormatOffset, static_cast<std::uint32_t>(request.targetFormat), 4});
    }
    if (request.flags != header.flags) {
        patches.push_back({FlagsOffset, request.flags, 4});
    }
    std::vector<VtfResource> entries;
    for (const VtfResource& resource : header.resources) {
        if (!(compressed && resource.entryOffset == compression.entryOffset)) {
            entries.push_back(MovedEntry(resource, moved));
        }
    }
    entries = InSearchOrder(std::move(entries));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const VtfResource& entry = entries[i];
        const std::uint64_t at = ResourceTableOffset + i * ResourceEntrySize;
        patches.push_back(
            {at, ResourceSearchKey(entry.tag) | (std::uint32_t{entry.flags} << 24), 4});
        patches.push_back({at + ResourceEntryValueOffset, entry.value, 4});
    }
    return patches;
}

}  // namespace

ConversionPlanResult PlanConversion(const VtfHeader& header, std::uint64_t fileSize,
                                    const CompressionInfo& compression,
                                    const ConversionRequest& request) {
    const std::string subject = Subject(header, IsCompressed(compression));
    const auto problem = [&](const std::string& text) {
        return ConversionPlanResult{std::nullopt, subject + " " + text};
    };
    if (!header.tableValid) {
        return problem("whose header or resource table does not fit the file");
    }
    if (IsCompressed(compression) && !compression.method) {
        return problem("in a method that cannot be read");
    }
    const OrProblem<FormatSizes> sizes = SizesOf(header, request);
    if (!sizes.value) {
        return problem(sizes.problem);
    }
    const std::optional<VtfResource> imageResource = FindSingleImage(header);
    if (!imageResource) {
        return problem("whose image data cannot be located");
    }
    OrProblem<PlannedImage> image = PlanImage(header, compression, request, *sizes.value);
    if (!image.value) {
        return problem(image.problem);
    }
    const OrProblem<std::vector<DataStart>> starts =
        DataStarts(header, fileSize, *imageResource, compression);
    if (!starts.value) {
        return problem(starts.problem);
    }
    ConversionPlan plan;
    const OrProblem<std::vector<MovedResource>> moved =
        PlanLayout(*starts.value, fileSize, compression, *image.value, plan);
    if (!moved.value) {
        return problem(moved.problem);
    }
    plan.image = std::move(image.value->conversion);
    plan.patches = HeaderPatches(header, compression, request, *moved.value);
    return {std::move(plan), {}};
}

}  // namespace ostrevel
