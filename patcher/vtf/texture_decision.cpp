/*
 * Gathers what DecidePatch needs and hands it over. One way reads the compression resource from
 * the source where the header names one; the other does no reading and gives an answer only where
 * the header is enough.
 */
#include "texture_decision.h"

#include <array>
#include <limits>

#include "byte_copier.h"
#include "vtf_compression_info.h"
#include "vtf_header_reader.h"

namespace ostrevel {

TextureDecision DecideTexture(platform::OpenFile& source, std::span<const std::byte> prefix,
                              std::uint64_t size, const DecisionOptions& options) {
    const std::optional<VtfHeader> header = ReadVtfHeader(prefix, size);
    // `info` points into this buffer, so the buffer has to live until DecidePatch returns.
    std::array<std::byte, CompressionInfoReadSize> infoBuffer{};
    std::span<const std::byte> info;
    if (header) {
        // The size is compared before the subtraction, which would otherwise wrap for a tiny
        // texture. With 100 bytes and 8 to read, a value of 92 is read and 93 is not; `info` then
        // stays empty.
        if (const std::optional<VtfResource> resource = FindCompressionInfo(*header);
            resource && resource->HasData() && size >= CompressionInfoReadSize &&
            resource->value <= size - CompressionInfoReadSize) {
            if (const std::error_code error = ReadFully(source, resource->value, infoBuffer)) {
                return {{}, error};
            }
            info = infoBuffer;
        }
    }
    return {DecidePatch(header, size, info, options), {}};
}

std::optional<PatchDecision> DecideTextureByHeader(std::span<const std::byte> prefix,
                                                   const DecisionOptions& options) {
    constexpr std::uint64_t UnknownSize = std::numeric_limits<std::uint64_t>::max();
    const std::optional<VtfHeader> header = ReadVtfHeader(prefix, UnknownSize);
    if (!header || !DecidedByHeaderAlone(*header)) {
        return std::nullopt;
    }
    PatchDecision decision = DecidePatch(header, UnknownSize, {}, options);
    // Any other action is dropped, so the caller has to decide again with the source at hand.
    if (decision.action != PatchAction::Relabel && decision.action != PatchAction::Skip) {
        return std::nullopt;
    }
    return decision;
}

}  // namespace ostrevel
