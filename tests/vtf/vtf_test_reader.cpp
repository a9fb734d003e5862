#include "vtf_test_reader.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "vtf_test_image.h"

namespace ostrevel::test {
namespace {

std::uint32_t Get(const Bytes& bytes, std::uint64_t offset, std::size_t size) {
    if (offset + size > bytes.size()) {
        throw std::runtime_error("field at " + std::to_string(offset) + " past the end");
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= static_cast<std::uint32_t>(bytes[static_cast<std::size_t>(offset + i)]) << (8 * i);
    }
    return value;
}

Bytes Slice(const Bytes& bytes, std::uint64_t offset, std::uint64_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) {
        throw std::runtime_error("data at " + std::to_string(offset) + " past the end");
    }
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(size));
}

}  // namespace

ReadVtf ReadTestVtf(const Bytes& file, bool numbered74) {
    ReadVtf vtf;
    vtf.minor = Get(file, 8, 4);
    const std::uint32_t width = Get(file, 16, 2);
    const std::uint32_t height = Get(file, 18, 2);
    const std::uint32_t flags = Get(file, 20, 4);
    const std::uint32_t frames = Get(file, 24, 2);
    vtf.firstFrame = static_cast<std::uint16_t>(Get(file, 26, 2));
    const auto format = static_cast<std::int32_t>(Get(file, 52, 4));
    const std::uint32_t mips = Get(file, 56, 1);
    const auto lowResFormat = static_cast<std::int32_t>(Get(file, 57, 4));
    const std::uint32_t depth = std::max<std::uint32_t>(1, Get(file, 63, 2));
    const std::uint32_t count = Get(file, 68, 4);

    const bool sphereMap = vtf.minor >= 1 && vtf.minor < 5 && vtf.firstFrame != 0xFFFF;
    vtf.faces = (flags & 0x4000) == 0 ? 1 : sphereMap ? 7 : 6;

    std::uint64_t imageStart = 0;
    std::vector<std::uint64_t> dataOffsets{file.size()};
    for (std::uint32_t i = 0; i < count; ++i) {
        ReadResource resource;
        for (std::size_t k = 0; k < 3; ++k) {
            resource.tag[k] = static_cast<std::uint8_t>(Get(file, 80 + 8 * i + k, 1));
        }
        resource.flags = static_cast<std::uint8_t>(Get(file, 80 + 8 * i + 3, 1));
        resource.value = Get(file, 80 + 8 * i + 4, 4);
        const bool hasData = (resource.flags & 0x02) == 0;
        if (resource.tag == std::array<std::uint8_t, 3>{0x30, 0, 0}) {
            imageStart = resource.value;
        } else if (resource.tag == std::array<std::uint8_t, 3>{0x01, 0, 0}) {
            vtf.lowRes = Slice(file, resource.value,
                               TestImageBytes(lowResFormat, Get(file, 61, 1), Get(file, 62, 1)));
        } else if (hasData) {
            resource.data = Slice(file, resource.value + 4, Get(file, resource.value, 4));
        }
        if (hasData) {
            dataOffsets.push_back(resource.value);
        }
        vtf.resources.push_back(resource);
    }

    std::uint64_t offset = imageStart;
    vtf.images.resize(mips);
    for (std::uint32_t mip = mips; mip-- > 0;) {
        const std::uint64_t size =
            TestImageBytes(format, std::max(1u, width >> mip), std::max(1u, height >> mip),
                           std::max(1u, depth >> mip), numbered74 || vtf.minor <= 4);
        vtf.images[mip].resize(frames);
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            for (unsigned face = 0; face < vtf.faces; ++face) {
                vtf.images[mip][frame].push_back(Slice(file, offset, size));
                offset += size;
            }
        }
    }
    std::uint64_t next = file.size();
    for (const std::uint64_t data : dataOffsets) {
        if (data > imageStart) {
            next = std::min(next, data);
        }
    }
    if (offset != next) {
        throw std::runtime_error("image data ends at " + std::to_string(offset) +
                                 ", the next data starts at " + std::to_string(next));
    }
    return vtf;
}

}  // namespace ostrevel::test
