/*
 * Works out, from the parsed header and the file size alone, how an environment map grows when
 * every frame gains a seventh face. The extent of the image data is computed from format and
 * dimensions, then held against the other resources' offsets, and a layout is returned only when
 * the two agree. Earlier tests guard later arithmetic, so their order matters. The first one that
 * fails gives the reason.
 */
#include "cube_map_layout.h"

#include <algorithm>
#include <limits>

#include "vtf_image_format.h"

namespace ostrevel {
namespace {

constexpr std::uint64_t StoredFaces = 6;

// The text must read on from the words before it, as in "environment map too large to convert".
CubeMapPlan Problem(std::string text) {
    return {std::nullopt, "environment map " + std::move(text)};
}

}  // namespace

CubeMapPlan PlanCubeMapConversion(const VtfHeader& header, std::uint64_t fileSize) {
    if (!header.tableValid) {
        return Problem("whose header or resource table does not fit the file");
    }
    const std::optional<ImageFormatSize> format = KnownImageFormatSize(header.format);
    if (!format) {
        return Problem("in image format " + std::to_string(header.format) +
                       ", whose size cannot be computed with certainty");
    }
    // A frame count of zero would also make facesPerLevel zero, and the loop below divides by it.
    if (header.width == 0 || header.height == 0 || header.frames == 0 || header.mipCount == 0) {
        return Problem("with no width, height, frame or mip level");
    }
    const std::optional<VtfResource> image = FindSingleImage(header);
    if (!image) {
        return Problem("whose image data cannot be located");
    }

    CubeMapLayout layout;
    layout.imageStart = image->value;
    layout.frames = header.frames;
    if (layout.imageStart < header.headerSize || layout.imageStart > fileSize) {
        return Problem("whose image data does not lie within the file");
    }
    // Depth 0 is what some writers store for a flat texture.
    const std::uint32_t depth = std::max<std::uint32_t>(1, header.depth);
    const std::uint64_t facesPerLevel = StoredFaces * header.frames;
    std::uint64_t imageBytes = 0;
    // Stored order starts at the smallest mip: a mipCount of 3 visits levels 2, 1 and 0.
    for (unsigned level = header.mipCount; level-- > 0;) {
        const std::uint64_t face =
            ImageBytes(*format, MipDimension(header.width, level),
                       MipDimension(header.height, level), MipDimension(depth, level));
        // Checked before multiplying: a header can announce far more than 64 bits hold.
        if (face > (fileSize - layout.imageStart - imageBytes) / facesPerLevel) {
            // With 100 bytes left and six faces a level, the division allows 16 bytes a face, 96
            // in all; 17 would need 102. This keeps imageBytes within the space after imageStart,
            // so the subtraction cannot wrap at the next level.
            return Problem("whose image data is larger than the file");
        }
        layout.faceBytes.push_back(face);
        imageBytes += face * facesPerLevel;
        layout.addedBytes += face * header.frames;
    }
    layout.imageEnd = layout.imageStart + imageBytes;

    // Becomes the nearest data at or after the end of the image data, or stays the end of the file
    // when none follows.
    std::uint64_t next = fileSize;
    for (const VtfResource& resource : header.resources) {
        if (!resource.HasData() || resource.entryOffset == image->entryOffset) {
            continue;
        }
        if (resource.value > fileSize) {
            return Problem("with a resource outside the file");
        }
        if (resource.value >= layout.imageStart && resource.value < layout.imageEnd) {
            return Problem("with other data inside its image data");
        }
        if (resource.value >= layout.imageEnd) {
            next = std::min<std::uint64_t>(next, resource.value);
            const std::uint64_t moved = resource.value + layout.addedBytes;
            if (moved > std::numeric_limits<std::uint32_t>::max()) {
                return Problem("too large to convert");
            }
            layout.movedResources.push_back(
                {resource.entryOffset, static_cast<std::uint32_t>(moved)});
        }
    }
    // A difference, such as image data computed to end at 5000 with the next resource at 5200,
    // leaves bytes the layout cannot account for.
    if (next != layout.imageEnd) {
        return Problem("whose image data does not end where the next data or the file does");
    }
    layout.clearFirstFrame = header.firstFrame == 0xFFFF;
    return {std::move(layout), {}};
}

}  // namespace ostrevel
