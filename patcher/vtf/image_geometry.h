#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vtf_header_reader.h"
#include "vtf_image_format.h"

namespace ostrevel {

// One mip level of the image data: the size of its images, and the bytes of
// one face (all its slices) in a given format.
struct MipLevel {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint64_t faceBytes = 0;
};

// How the high-resolution image data is laid out: mip level by mip level from
// the smallest, frame by frame, face by face (six for an environment map),
// and each face slice by slice.
struct ImageGeometry {
    std::uint32_t frames = 0;
    std::uint32_t faces = 0;
    std::vector<MipLevel> levels;  // in stored order, the smallest first

    std::uint64_t FacesPerLevel() const { return std::uint64_t{frames} * faces; }
    // The bytes of the whole image data.
    std::uint64_t Bytes() const;
};

struct GeometryPlan {
    std::optional<ImageGeometry> geometry;
    std::string problem;  // why there is none, in plain words
};

// The layout of the header's image data in `format`, with `faces` faces a
// frame, as long as all of it takes at most `limit` bytes; otherwise why not.
// Checked before anything is multiplied: a header can announce far more than
// 64 bits hold.
GeometryPlan PlanImageGeometry(const VtfHeader& header, ImageFormatSize format, std::uint32_t faces,
                               std::uint64_t limit);

}  // namespace ostrevel
