#include "vpk_checksums.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace ostrevel {

std::uint32_t VpkCrcOf(std::span<const std::byte> data, std::uint32_t crc) {
    uLong value = crc;
    while (!data.empty()) {
        const std::size_t piece = std::min<std::size_t>(data.size(), 1U << 30);
        value =
            ::crc32(value, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(piece));
        data = data.subspan(piece);
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t VpkCrcAfterChange(std::uint32_t crc, std::uint64_t length, std::uint64_t position,
                                std::byte difference) {
    // The change alone, as data of its own: zeros but the difference. Its CRC
    // less the CRC of as many zeros is what the change does to any CRC.
    std::vector<std::byte> head(static_cast<std::size_t>(position) + 1);
    const std::uint32_t zeros = VpkCrcOf(head);
    head.back() = difference;
    const std::uint32_t changed = VpkCrcOf(head);
    std::uint64_t after = length - position - 1;
    uLong shifted = changed ^ zeros;
    // z_off_t is 32 bits on Windows: the zeros that follow, in pieces.
    while (after > 0) {
        const std::uint64_t piece = std::min<std::uint64_t>(after, 1U << 30);
        shifted = ::crc32_combine(shifted, 0, static_cast<z_off_t>(piece));
        after -= piece;
    }
    return crc ^ static_cast<std::uint32_t>(shifted);
}

}  // namespace ostrevel
