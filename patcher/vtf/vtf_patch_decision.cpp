#include "vtf_patch_decision.h"

#include "vtf_compression_info.h"
#include "vtf_format.h"
#include "vtf_image_format.h"

namespace ostrevel {
namespace {

PatchDecision Skip(std::string reason) {
    return {PatchAction::Skip, std::move(reason), {}};
}

std::string Undefined(const char* what, std::int32_t format) {
    const char* name = format == FormatR8     ? " (R8)"
                       : format == FormatBc7  ? " (BC7)"
                       : format == FormatBc6h ? " (BC6H)"
                                              : "";
    return std::string(what) + " " + std::to_string(format) + name +
           ", which VTF 7.4 does not define";
}

}  // namespace

PatchDecision DecidePatch(const std::optional<VtfHeader>& header,
                          std::optional<std::uint64_t> fileSize,
                          std::span<const std::byte> compressionInfo,
                          const DecisionOptions& options) {
    // The byte is compared as a signed value: 0x80 to 0xFF are never above 4.
    if (!header || header->versionByte <= TargetVersionByte) {
        return {};
    }
    // Only what a 7.4 reader understands is relabelled; a header too short to
    // hold the format has no image to misread.
    std::int32_t targetFormat = header->format;
    if (header->HasFormat() && !DefinedIn74(header->format)) {
        // A format only 7.6 defines is decoded into one 7.4 does: RGBA8888 for
        // R8 (red, no green or blue, opaque, as R8 samples) and BC7, and
        // RGBA16161616F for BC6H's half floats.
        if (options.lowerNewerFormats &&
            (header->format == FormatR8 || header->format == FormatBc7)) {
            targetFormat = FormatRgba8888;
        } else if (options.lowerNewerFormats && header->format == FormatBc6h) {
            targetFormat = FormatRgba16161616F;
        } else {
            return Skip(Undefined("image format", header->format));
        }
    }
    if (header->HasLowResFormat() && header->lowResFormat != FormatNone &&
        !DefinedIn74(header->lowResFormat)) {
        return Skip(Undefined("low-resolution image format", header->lowResFormat));
    }
    const CompressionInfo compression = ParseCompressionInfo(*header, compressionInfo);
    if (compression.state == CompressionInfo::State::Unreadable) {
        return Skip("compressed image data whose compression resource cannot be read");
    }
    const bool compressed = compression.state == CompressionInfo::State::Compressed;
    if (compressed) {
        if (!compression.method) {
            return Skip("compressed image data in unknown compression method " +
                        std::to_string(compression.methodValue));
        }
    }
    if (!compressed && !header->IsEnvironmentMap() && targetFormat == header->format) {
        return {PatchAction::Relabel, {}, {}};
    }
    // The alpha flags no longer describe decoded data whose alpha is opaque.
    constexpr std::uint32_t AlphaFlags = 0x1000 | 0x2000;
    const ConversionRequest request{
        targetFormat,
        targetFormat != header->format && header->format != FormatBc7 ? AlphaFlags : 0};
    if (!fileSize) {
        return {PatchAction::Convert, {}, std::nullopt};
    }
    ConversionPlanResult plan = PlanConversion(*header, *fileSize, compression, request);
    if (!plan.plan) {
        return Skip(std::move(plan.problem));
    }
    return {PatchAction::Convert, {}, std::move(plan.plan)};
}

}  // namespace ostrevel
