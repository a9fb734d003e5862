#include "vtf_patch_decision.h"

#include "format_lineage.h"
#include "vtf_compression_info.h"
#include "vtf_format.h"
#include "vtf_image_format.h"

namespace ostrevel {
namespace {

PatchDecision Skip(std::string reason) {
    return {PatchAction::Skip, std::move(reason), {}, {}, {}};
}

PatchDecision Relabel(const VtfHeader& header) {
    return {PatchAction::Relabel, {}, {}, LoweringEdits(header), FlagsChangedBy(header)};
}

std::optional<FlagTranslation> Translation(std::uint32_t before, std::uint32_t after) {
    return before == after ? std::nullopt : std::optional(FlagTranslation{before, after});
}

// A low-resolution image is relabelled with the rest, never rewritten: only a
// format every branch numbers alike keeps its meaning.
bool LowResReadableBy74(const VtfHeader& header) {
    if (!header.HasLowResFormat() || header.lowResFormat == FormatNone) {
        return true;
    }
    const FormatMeaning* meaning = ReadersMeaning(header.lowResFormat);
    return meaning != nullptr && meaning->lineage == Lineage::Every;
}

}  // namespace

PatchDecision DecidePatch(const std::optional<VtfHeader>& header, std::uint64_t fileSize,
                          std::span<const std::byte> compressionInfo,
                          const DecisionOptions& options) {
    // The byte is compared as a signed value: 0x80 to 0xFF are never above 4.
    if (!header || header->versionByte <= TargetVersionByte) {
        return {};
    }
    // Only what a 7.4 reader understands as the writer meant is kept; a
    // header too short to hold the format has no image to misread.
    if (header->HasFormat()) {
        const FormatMeaning* meaning = WritersMeaning(header->format);
        if (meaning == nullptr || meaning->fate == FormatFate::Skip) {
            return Skip(DescribeFormat("image format", header->format));
        }
    }
    if (!LowResReadableBy74(*header)) {
        return Skip(DescribeFormat("low-resolution image format", header->lowResFormat));
    }
    const CompressionInfo compression = ParseCompressionInfo(*header, compressionInfo);
    if (compression.state == CompressionInfo::State::Unreadable) {
        return Skip("compressed image data whose compression resource cannot be read");
    }
    const bool compressed = compression.state == CompressionInfo::State::Compressed;
    if (compressed && !compression.method) {
        return Skip("compressed image data in unknown compression method " +
                    std::to_string(compression.methodValue));
    }

    ConversionRequest request{{}, header->format, false, LoweredFlags(*header)};
    if (header->HasFormat()) {
        const FormatReading reading = ReadFormat(*header, fileSize, compressed);
        if (reading.meaning == nullptr) {
            return Skip(reading.problem);
        }
        const FormatMeaning& meaning = *reading.meaning;
        request.sourceSize = meaning.size;
        if (meaning.fate == FormatFate::Renumber || meaning.fate == FormatFate::Transcode) {
            request.targetFormat = meaning.target;
        }
        if (meaning.fate == FormatFate::Transcode) {
            if (!options.lowerNewerFormats) {
                return Skip(DescribeFormat("image format", header->format) +
                            "; left as it is, as asked, rather than rewritten in " +
                            std::string(ReadersMeaning(meaning.target)->name));
            }
            request.transcode = true;
            // The alpha flags no longer describe rewritten data whose alpha is opaque.
            if (!meaning.keepsAlpha) {
                request.flags &= ~(OneBitAlphaFlag | EightBitAlphaFlag);
            }
        }
    }
    if (!compressed && !header->IsEnvironmentMap() && request.targetFormat == header->format) {
        return Relabel(*header);
    }
    ConversionPlanResult plan = PlanConversion(*header, fileSize, compression, request);
    if (!plan.plan) {
        return Skip(std::move(plan.problem));
    }
    return {PatchAction::Convert,
            {},
            std::move(plan.plan),
            {},
            Translation(header->flags, request.flags)};
}

bool DecidedByHeaderAlone(const VtfHeader& header) {
    if (header.IsEnvironmentMap() || FindCompressionInfo(header)) {
        return false;
    }
    if (!header.HasFormat()) {
        return true;
    }
    // A conversion's plan needs the file's size, and so does a number whose
    // meaning the image data's size decides.
    const FormatMeaning* meaning = WritersMeaning(header.format);
    return meaning == nullptr ||
           ((meaning->fate == FormatFate::Relabel || meaning->fate == FormatFate::Skip) &&
            !LayoutDecides(header.format));
}

}  // namespace ostrevel
