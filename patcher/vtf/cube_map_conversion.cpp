/*
 * Writes the converted file from front to back, except that the header fields are patched right
 * after the header is copied, since the copy would otherwise overwrite them. Offsets and face
 * sizes come ready from the layout, and the first copy or write that fails ends the work.
 */
#include "cube_map_conversion.h"

#include <array>

#include "byte_copier.h"
#include "vtf_format.h"
#include "vtf_header_reader.h"

namespace ostrevel {

bool WriteConvertedCubeMap(const CubeMapLayout& layout, platform::OpenFile& source,
                           std::uint64_t sourceSize, platform::ReplacementFile& target) {
    ByteCopier copier(source, target, sourceSize);
    if (!copier.Copy(0, 0, layout.imageStart)) {
        return false;
    }
    const std::byte version{static_cast<unsigned char>(TargetVersionByte)};
    if (!copier.Write(VersionByteOffset, {&version, 1})) {
        return false;
    }
    if (layout.clearFirstFrame) {
        const std::array<std::byte, 2> zero{};
        if (!copier.Write(FirstFrameOffset, zero)) {
            return false;
        }
    }
    for (const MovedResource& moved : layout.movedResources) {
        if (!copier.Write(moved.entryOffset + 4, LittleEndian32(moved.newOffset))) {
            return false;
        }
    }

    std::uint64_t from = layout.imageStart;
    std::uint64_t to = layout.imageStart;
    for (const std::uint64_t face : layout.faceBytes) {
        for (std::uint32_t frame = 0; frame < layout.frames; ++frame) {
            if (!copier.Copy(from, to, 6 * face) || !copier.Zeros(to + 6 * face, face)) {
                return false;
            }
            from += 6 * face;
            to += 7 * face;
        }
    }
    // By now the target offset is imageEnd plus the layout's addedBytes, the same shift the moved
    // resources' offsets were given above.
    return copier.Copy(layout.imageEnd, to, sourceSize - layout.imageEnd);
}

}  // namespace ostrevel
