#include "decompression_layout.h"

#include <algorithm>
#include <limits>

#include "vtf_format.h"
#include "vtf_image_format.h"

namespace ostrevel {
namespace {

// Offsets in the table are 32 bits: a lowered file must not grow past them.
constexpr std::uint64_t MaxTargetSize = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t StoredCubeFaces = 6;

DecompressionPlan Problem(std::string text) {
    return {std::nullopt, "compressed image data " + std::move(text)};
}

struct DataStart {
    std::uint64_t offset = 0;
    std::size_t entryOffset = 0;
    bool image = false;
    bool compression = false;
};

}  // namespace

DecompressionPlan PlanDecompression(const VtfHeader& header, std::uint64_t fileSize,
                                    const CompressionInfo& compression) {
    if (!header.tableValid) {
        return Problem("in a file whose header or resource table does not fit the file");
    }
    if (compression.state != CompressionInfo::State::Compressed || !compression.method) {
        return Problem("in a method that cannot be read");
    }
    const std::optional<ImageFormatSize> format = KnownImageFormatSize(header.format);
    if (!format) {
        return Problem("in image format " + std::to_string(header.format) +
                       ", whose size cannot be computed with certainty");
    }
    if (header.width == 0 || header.height == 0 || header.frames == 0 || header.mipCount == 0) {
        return Problem("of a texture with no width, height, frame or mip level");
    }
    const std::optional<VtfResource> image = FindSingleImage(header);
    if (!image) {
        return Problem("that cannot be located");
    }

    DecompressionLayout layout;
    layout.method = *compression.method;
    layout.frames = header.frames;
    layout.faces = header.IsEnvironmentMap() ? StoredCubeFaces : 1;
    layout.seventhFace = header.IsEnvironmentMap();
    layout.sizesOffset = std::uint64_t{compression.dataOffset} + CompressionSizesOffset;

    // Depth 0 is what some writers store for a flat texture.
    const std::uint32_t depth = std::max<std::uint32_t>(1, header.depth);
    const std::uint64_t writtenFacesPerLevel =
        std::uint64_t{header.frames} * (layout.faces + (layout.seventhFace ? 1 : 0));
    std::uint64_t imageBytes = 0;
    for (unsigned level = header.mipCount; level-- > 0;) {
        const std::uint64_t face =
            ImageBytes(*format, MipDimension(header.width, level),
                       MipDimension(header.height, level), MipDimension(depth, level));
        // Checked before multiplying: a header can announce far more than 64 bits hold.
        if (face > (MaxTargetSize - imageBytes) / writtenFacesPerLevel) {
            return Problem("too large to lower: the 7.4 file would exceed 4 GB");
        }
        layout.faceBytes.push_back(face);
        imageBytes += face * writtenFacesPerLevel;
    }
    if (compression.length !=
        CompressionSizesOffset - CompressionStrengthOffset + 4 * layout.ChunkCount()) {
        return Problem("whose compression resource does not list one size for each image");
    }

    std::vector<DataStart> starts;
    for (const VtfResource& resource : header.resources) {
        if (!resource.HasData()) {
            continue;
        }
        if (resource.value < header.headerSize || resource.value > fileSize) {
            return Problem("with a resource outside the file or inside its header");
        }
        starts.push_back({resource.value, resource.entryOffset,
                          resource.entryOffset == image->entryOffset,
                          resource.entryOffset == compression.entryOffset});
    }
    std::sort(starts.begin(), starts.end(),
              [](const DataStart& a, const DataStart& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < starts.size(); ++i) {
        if (starts[i].offset == starts[i - 1].offset) {
            return Problem("whose resources start at the same offset");
        }
    }

    // The header loses the compression resource's entry; everything up to the
    // first data is copied around it.
    const std::uint64_t entry = compression.entryOffset;
    layout.pieces.push_back({LayoutPiece::Kind::Copy, 0, entry});
    layout.pieces.push_back({LayoutPiece::Kind::Copy, entry + ResourceEntrySize,
                             starts.front().offset - entry - ResourceEntrySize});
    std::uint64_t target = starts.front().offset - ResourceEntrySize;
    std::vector<std::pair<std::size_t, std::uint64_t>> newOffsets;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const DataStart& start = starts[i];
        const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1].offset : fileSize;
        if (start.compression) {
            if (end - start.offset != 4 + std::uint64_t{compression.length}) {
                return Problem("whose compression resource does not end where the next data does");
            }
            continue;
        }
        newOffsets.emplace_back(start.entryOffset, target);
        if (start.image) {
            layout.imageStart = start.offset;
            layout.imageEnd = end;
            layout.pieces.push_back({LayoutPiece::Kind::Image, start.offset, imageBytes});
            target += imageBytes;
        } else {
            layout.pieces.push_back({LayoutPiece::Kind::Copy, start.offset, end - start.offset});
            target += end - start.offset;
        }
        if (target > MaxTargetSize) {
            return Problem("too large to lower: the 7.4 file would exceed 4 GB");
        }
    }
    layout.targetSize = target;

    layout.patches.push_back({VersionByteOffset, static_cast<std::uint32_t>(TargetVersionByte), 1});
    layout.patches.push_back(
        {HeaderSizeOffset, static_cast<std::uint32_t>(header.headerSize - ResourceEntrySize), 4});
    layout.patches.push_back({ResourceCountOffset, header.resourceCount - 1, 4});
    // A first frame of 0xFFFF, which a widely used reader takes for "no sphere
    // map" in files before 7.5, becomes 0, as in the environment maps of 7.5.
    if (header.IsEnvironmentMap() && header.firstFrame == 0xFFFF) {
        layout.patches.push_back({FirstFrameOffset, 0, 2});
    }
    for (const auto& [entryOffset, offset] : newOffsets) {
        const std::uint64_t newEntry =
            entryOffset > entry ? entryOffset - ResourceEntrySize : entryOffset;
        layout.patches.push_back(
            {newEntry + ResourceEntryValueOffset, static_cast<std::uint32_t>(offset), 4});
    }
    return {std::move(layout), {}};
}

}  // namespace ostrevel
