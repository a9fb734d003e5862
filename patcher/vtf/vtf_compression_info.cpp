#include "vtf_compression_info.h"

#include <algorithm>

#include "vtf_format.h"

namespace ostrevel {
namespace {

bool IsCompressionInfo(const VtfResource& resource) {
    return resource.tag == CompressionInfoTag;
}

}  // namespace

std::optional<VtfResource> FindCompressionInfo(const VtfHeader& header) {
    const auto found =
        std::find_if(header.resources.begin(), header.resources.end(), IsCompressionInfo);
    if (found == header.resources.end()) {
        return std::nullopt;
    }
    return *found;
}

bool AnnouncesCompression(const VtfHeader& header, std::span<const std::byte> data) {
    const auto count =
        std::count_if(header.resources.begin(), header.resources.end(), IsCompressionInfo);
    if (count == 0) {
        return false;
    }
    if (count > 1 || !FindCompressionInfo(header)->HasData() ||
        data.size() < CompressionInfoReadSize) {
        return true;
    }
    const std::uint32_t length = ReadLittleEndian32(data, 0);
    const bool strengthZero = data[4] == std::byte{0} && data[5] == std::byte{0};
    return length < 4 || !strengthZero;
}

}  // namespace ostrevel
