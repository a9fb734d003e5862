#include "vtf_patch_decision.h"

#include "chunk_decoder.h"
#include "vtf_compression_info.h"
#include "vtf_format.h"
#include "vtf_image_format.h"

namespace ostrevel {
namespace {

PatchDecision Skip(std::string reason) {
    return {PatchAction::Skip, std::move(reason), {}, {}};
}

}  // namespace

PatchDecision DecidePatch(const std::optional<VtfHeader>& header, std::uint64_t fileSize,
                          std::span<const std::byte> compressionInfo) {
    // The byte is compared as a signed value: 0x80 to 0xFF are never above 4.
    if (!header || header->versionByte <= TargetVersionByte) {
        return {};
    }
    if (const auto name = FormatNewerThan75(header->format)) {
        return Skip("image format " + std::string(*name) + " exists only in VTF 7.6 and later");
    }
    if (const auto name = FormatNewerThan75(header->lowResFormat)) {
        return Skip("low-resolution image format " + std::string(*name) +
                    " exists only in VTF 7.6 and later");
    }
    const CompressionInfo compression = ParseCompressionInfo(*header, compressionInfo);
    if (compression.state == CompressionInfo::State::Unreadable) {
        return Skip("compressed image data whose compression resource cannot be read");
    }
    if (compression.state == CompressionInfo::State::Compressed) {
        if (!compression.method) {
            return Skip("compressed image data in unknown compression method " +
                        std::to_string(compression.methodValue));
        }
        if (*compression.method == CompressionMethod::Zstandard && !ZstandardSupported()) {
            return Skip("Zstandard compression is not supported by this build");
        }
        DecompressionPlan plan = PlanDecompression(*header, fileSize, compression);
        if (!plan.layout) {
            return Skip(std::move(plan.problem));
        }
        return {PatchAction::DecompressAndLower, {}, {}, std::move(plan.layout)};
    }
    if (header->IsEnvironmentMap()) {
        CubeMapPlan plan = PlanCubeMapConversion(*header, fileSize);
        if (!plan.layout) {
            return Skip(std::move(plan.problem));
        }
        return {PatchAction::ConvertCubeMap, {}, std::move(plan.layout), {}};
    }
    return {PatchAction::Relabel, {}, {}, {}};
}

}  // namespace ostrevel
