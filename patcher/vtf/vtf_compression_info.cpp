/*
 * Finds the compression resource among a header's entries and turns its first bytes into a state
 * and a method. It does no reading itself: the caller looks the resource up, fetches the bytes and
 * passes them to the parser, which looks it up again.
 */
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

CompressionInfo ParseCompressionInfo(const VtfHeader& header, std::span<const std::byte> data) {
    CompressionInfo info;
    const auto count =
        std::count_if(header.resources.begin(), header.resources.end(), IsCompressionInfo);
    if (count == 0) {
        return info;
    }
    // The lookup cannot come back empty here, since the count is not 0; of several entries it
    // takes the first.
    const VtfResource resource = *FindCompressionInfo(header);
    info.entryOffset = resource.entryOffset;
    info.dataOffset = resource.value;
    // Set ahead of the checks so that each early return below leaves it standing, with the offsets
    // already filled in.
    info.state = CompressionInfo::State::Unreadable;
    if (count > 1 || !resource.HasData() || data.size() < CompressionInfoReadSize) {
        return info;
    }
    info.length = ReadLittleEndian32(data, 0);
    if (info.length < CompressionSizesOffset - CompressionStrengthOffset) {
        return info;
    }
    // Both versions store strength 0 in the first 16 bits when nothing was
    // compressed; the method does not matter then.
    if (ReadLittleEndian16(data, CompressionStrengthOffset) == 0) {
        info.state = CompressionInfo::State::Uncompressed;
        return info;
    }
    info.state = CompressionInfo::State::Compressed;
    // Read as signed, so FFFF is -1 and counts as Deflate, as 0 does. A positive value that is
    // neither constant leaves `method` empty while the state stays Compressed.
    info.methodValue = static_cast<std::int16_t>(ReadLittleEndian16(data, CompressionMethodOffset));
    if (info.methodValue <= 0 || info.methodValue == CompressionMethodDeflate) {
        info.method = CompressionMethod::Deflate;
    } else if (info.methodValue == CompressionMethodZstandard) {
        info.method = CompressionMethod::Zstandard;
    }
    return info;
}

}  // namespace ostrevel
