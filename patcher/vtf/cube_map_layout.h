#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vtf_header_reader.h"

namespace ostrevel {

struct MovedResource {
    std::size_t entryOffset = 0;  // where the entry sits in the header
    std::uint32_t newOffset = 0;  // where its data lies in the converted file
};

// How a 7.5 environment map (six faces a frame) becomes a 7.4 one (seven).
struct CubeMapLayout {
    // The original's high-resolution image data: mip by mip from the smallest,
    // frame by frame, six faces each, and each face slice by slice.
    std::uint64_t imageStart = 0;
    std::uint64_t imageEnd = 0;
    std::uint32_t frames = 0;
    // The bytes of one face at each mip level, in stored order.
    std::vector<std::uint64_t> faceBytes;
    // One face per frame per mip level: the seventh faces.
    std::uint64_t addedBytes = 0;
    // A first frame of 0xFFFF, which a widely used reader takes for "no sphere
    // map" in files before 7.5, becomes 0.
    bool clearFirstFrame = false;
    // The resources whose data follows the image data, and so moves.
    std::vector<MovedResource> movedResources;
};

struct CubeMapPlan {
    std::optional<CubeMapLayout> layout;
    std::string problem;  // why there is no layout, in plain words
};

// The layout of an environment map of minor version 5 or above, when the
// computed sizes match the file exactly; otherwise the reason. No I/O.
CubeMapPlan PlanCubeMapConversion(const VtfHeader& header, std::uint64_t fileSize);

}  // namespace ostrevel
