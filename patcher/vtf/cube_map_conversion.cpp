#include "cube_map_conversion.h"

#include <algorithm>
#include <array>
#include <vector>

#include "vtf_format.h"
#include "vtf_header_reader.h"

namespace ostrevel {
namespace {

constexpr std::uint64_t ChunkSize = 1 << 20;

// Moves bytes from the original to the new file through one buffer.
class Copier {
public:
    Copier(platform::OpenFile& source, platform::ReplacementFile& target, std::uint64_t sourceSize)
        : source_(source),
          target_(target),
          buffer_(static_cast<std::size_t>(std::clamp<std::uint64_t>(sourceSize, 1, ChunkSize))) {}

    bool Copy(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
        while (count > 0) {
            const auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size()));
            const std::span<std::byte> chunk(buffer_.data(), size);
            if (!Read(from, chunk) || !Write(to, chunk)) {
                return false;
            }
            from += size;
            to += size;
            count -= size;
        }
        return true;
    }

    bool Zeros(std::uint64_t to, std::uint64_t count) {
        std::fill(buffer_.begin(), buffer_.end(), std::byte{0});
        while (count > 0) {
            const auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer_.size()));
            if (!Write(to, {buffer_.data(), size})) {
                return false;
            }
            to += size;
            count -= size;
        }
        return true;
    }

    bool Write(std::uint64_t to, std::span<const std::byte> data) {
        while (!data.empty()) {
            const std::size_t written = target_.WriteAt(to, data);
            if (written == 0) {
                return false;
            }
            to += written;
            data = data.subspan(written);
        }
        return true;
    }

private:
    bool Read(std::uint64_t from, std::span<std::byte> data) {
        while (!data.empty()) {
            const std::size_t read = source_.ReadAt(from, data);
            if (read == 0) {
                return false;
            }
            from += read;
            data = data.subspan(read);
        }
        return true;
    }

    platform::OpenFile& source_;
    platform::ReplacementFile& target_;
    std::vector<std::byte> buffer_;
};

std::array<std::byte, 4> LittleEndian32(std::uint32_t value) {
    return {std::byte(value & 0xFF), std::byte((value >> 8) & 0xFF),
            std::byte((value >> 16) & 0xFF), std::byte(value >> 24)};
}

}  // namespace

bool WriteConvertedCubeMap(const CubeMapLayout& layout, platform::OpenFile& source,
                           std::uint64_t sourceSize, platform::ReplacementFile& target) {
    Copier copier(source, target, sourceSize);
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
    return copier.Copy(layout.imageEnd, to, sourceSize - layout.imageEnd);
}

}  // namespace ostrevel
