#include "image_geometry.h"

#include <algorithm>

namespace ostrevel {

std::uint64_t ImageGeometry::Bytes() const {
    std::uint64_t bytes = 0;
    for (const MipLevel& level : levels) {
        bytes += level.faceBytes * FacesPerLevel();
    }
    return bytes;
}

GeometryPlan PlanImageGeometry(const VtfHeader& header, ImageFormatSize format, std::uint32_t faces,
                               std::uint64_t limit) {
    if (header.width == 0 || header.height == 0 || header.frames == 0 || header.mipCount == 0) {
        return {std::nullopt, "with no width, height, frame or mip level"};
    }
    ImageGeometry geometry;
    geometry.frames = header.frames;
    geometry.faces = faces;
    // Depth 0 is what some writers store for a flat texture.
    const std::uint32_t depth = std::max<std::uint32_t>(1, header.depth);
    std::uint64_t bytes = 0;
    for (unsigned level = header.mipCount; level-- > 0;) {
        MipLevel mip{MipDimension(header.width, level), MipDimension(header.height, level),
                     MipDimension(depth, level), 0};
        mip.faceBytes = ImageBytes(format, mip.width, mip.height, mip.depth);
        if (mip.faceBytes > (limit - bytes) / geometry.FacesPerLevel()) {
            return {std::nullopt, "whose image data is too large"};
        }
        bytes += mip.faceBytes * geometry.FacesPerLevel();
        geometry.levels.push_back(mip);
    }
    return {std::move(geometry), {}};
}

}  // namespace ostrevel
