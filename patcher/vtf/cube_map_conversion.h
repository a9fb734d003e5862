#pragma once

#include <cstdint>

#include "cube_map_layout.h"
#include "platform/file_system.h"

namespace ostrevel {

// Writes the 7.4 form of an environment map of `sourceSize` bytes: the bytes
// before the image data with the version byte, the first frame and the moved
// resources' offsets changed; every frame's six faces followed by a seventh of
// zero bytes; then the rest of the file. False when a read or write falls short.
bool WriteConvertedCubeMap(const CubeMapLayout& layout, platform::OpenFile& source,
                           std::uint64_t sourceSize, platform::ReplacementFile& target);

}  // namespace ostrevel
