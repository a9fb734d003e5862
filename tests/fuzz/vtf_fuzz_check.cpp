#include "vtf_fuzz_check.h"

#include <algorithm>
#include <vector>

#include "patcher/vtf/vtf_compression_info.h"
#include "patcher/vtf/vtf_conversion.h"
#include "patcher/vtf/lowered_header.h"
#include "patcher/vtf/vtf_header_reader.h"
#include "patcher/vtf/vtf_patch_decision.h"
#include "patcher/vtf/vtf_texture_flags.h"

namespace ostrevel::fuzz {
namespace {

class MemoryFile final : public platform::OpenFile {
public:
    explicit MemoryFile(std::span<const std::byte> bytes) : bytes_(bytes) {}
    platform::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
        if (offset >= bytes_.size()) {
            return {};
        }
        const std::size_t count = std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
        return {count, {}};
    }
    platform::IoResult WriteAt(std::uint64_t, std::span<const std::byte>) override {
        return {0, std::make_error_code(std::errc::read_only_file_system)};
    }
    platform::FactsResult Facts() override {
        return {platform::FileFacts{bytes_.size(), true, 1, {}}, {}};
    }

private:
    std::span<const std::byte> bytes_;
};

class MemoryReplacement final : public platform::ReplacementFile {
public:
    // Beyond this a write fails, as on a full disk: a few kilobytes of input
    // can announce gigabytes of image data.
    static constexpr std::uint64_t Limit = 64 << 20;

    platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        if (offset + data.size() > Limit) {
            return {0, std::make_error_code(std::errc::no_space_on_device)};
        }
        if (offset + data.size() > bytes.size()) {
            bytes.resize(static_cast<std::size_t>(offset + data.size()));
        }
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return {data.size(), {}};
    }
    platform::CommitResult Commit(std::unique_ptr<platform::OpenFile>) override {
        return {platform::CommitStatus::Committed, {}, {}, {}};
    }

    std::vector<std::byte> bytes;
};

std::optional<VtfHeader> HeaderOf(std::span<const std::byte> file) {
    return ReadVtfHeader(file.first(std::min(file.size(), MaxHeaderPrefix)), file.size());
}

PatchDecision Decide(std::span<const std::byte> file) {
    const std::optional<VtfHeader> header = HeaderOf(file);
    std::span<const std::byte> info;
    if (header) {
        if (const auto resource = FindCompressionInfo(*header);
            resource && resource->HasData() && resource->value <= file.size() &&
            file.size() - resource->value >= CompressionInfoReadSize) {
            info = file.subspan(resource->value, CompressionInfoReadSize);
        }
    }
    return DecidePatch(header, file.size(), info, {true});
}

// Where each resource's data ends: at the next data or the end of the file.
std::uint64_t DataEnd(const VtfHeader& header, std::uint64_t start, std::uint64_t fileSize) {
    std::uint64_t end = fileSize;
    for (const VtfResource& resource : header.resources) {
        if (resource.HasData() && resource.value > start) {
            end = std::min<std::uint64_t>(end, resource.value);
        }
    }
    return end;
}

bool AllZero(std::span<const std::byte> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// Image data stored as it is and not decoded: every face as it was, in order,
// and every seventh face zero.
std::string CheckFaces(std::span<const std::byte> file, const ConversionPlan& plan,
                       std::span<const std::byte> converted, std::uint64_t imageAt) {
    const ImageConversion& image = plan.image;
    std::uint64_t from = plan.imageStart;
    std::uint64_t to = imageAt;
    for (std::size_t level = 0; level < image.source.levels.size(); ++level) {
        const std::uint64_t face = image.source.levels[level].faceBytes;
        for (std::uint32_t frame = 0; frame < image.source.frames; ++frame) {
            const std::uint64_t stored = face * image.source.faces;
            if (!std::equal(file.begin() + static_cast<std::ptrdiff_t>(from),
                            file.begin() + static_cast<std::ptrdiff_t>(from + stored),
                            converted.begin() + static_cast<std::ptrdiff_t>(to))) {
                return "an original face was not kept";
            }
            from += stored;
            to += stored;
            if (image.seventhFace) {
                if (!AllZero(converted.subspan(to, image.targetFaceBytes[level]))) {
                    return "a seventh face is not zero";
                }
                to += image.targetFaceBytes[level];
            }
        }
    }
    return {};
}

// A converted file must be a 7.4 file of exactly the planned size with the
// flags reported, whose table lists every resource but a removed compression
// resource, in search order, each with its data byte for byte; its faces must
// be the original's where they were neither compressed nor decoded; and it
// must need nothing on a second run.
std::string CheckConversion(std::span<const std::byte> file, const ConversionPlan& plan,
                            const std::optional<FlagTranslation>& translated) {
    using Status = ConversionResult::Status;
    MemoryFile source(file);
    const ConversionResult sizes = CheckChunkSizes(plan, source);
    if (sizes.status == Status::ReadFailed) {
        return "the chunk sizes were read outside the file";
    }
    if (sizes.status == Status::BadData) {
        return sizes.problem.empty() ? "a bad chunk list without a reason" : "";
    }
    MemoryReplacement target;
    const ConversionResult result = WriteConversion(plan, source, target);
    switch (result.status) {
        case Status::ReadFailed:
            return "the conversion read outside the file";
        case Status::WriteFailed:
            return plan.targetSize > MemoryReplacement::Limit ? "" : "a write fell short";
        case Status::BadData:
            return result.problem.empty() ? "bad data without a reason" : "";
        case Status::Done:
            break;
    }
    if (target.bytes.size() != plan.targetSize) {
        return "the converted file has the wrong size";
    }
    const bool removed = plan.image.method.has_value();
    const std::optional<VtfHeader> original = HeaderOf(file);
    const std::optional<VtfHeader> converted = HeaderOf(target.bytes);
    if (!converted || converted->versionByte != 4 || !converted->tableValid ||
        converted->resourceCount + (removed ? 1 : 0) != original->resourceCount ||
        converted->format != plan.image.targetFormat ||
        (converted->IsEnvironmentMap() && converted->firstFrame == 0xFFFF)) {
        return "the converted header is not the planned 7.4 header";
    }
    if (converted->flags != (translated ? translated->after : original->flags) ||
        (translated && translated->before != original->flags)) {
        return "the converted flags are not the flags reported";
    }
    std::vector<VtfResource> kept;
    for (const VtfResource& resource : original->resources) {
        if (!(removed && resource.tag == CompressionInfoTag)) {
            kept.push_back(resource);
        }
    }
    kept = InSearchOrder(std::move(kept));
    std::size_t next = 0;
    for (const VtfResource& before : kept) {
        const VtfResource& after = converted->resources[next++];
        if (after.tag != before.tag || after.flags != before.flags ||
            (!before.HasData() && after.value != before.value)) {
            return "a resource entry was not kept";
        }
        if (!before.HasData()) {
            continue;
        }
        if (before.tag == HighResImageTag) {
            if (!removed && !plan.image.Transcoded()) {
                if (std::string problem = CheckFaces(file, plan, target.bytes, after.value);
                    !problem.empty()) {
                    return problem;
                }
            }
            continue;
        }
        const std::uint64_t size = DataEnd(*original, before.value, file.size()) - before.value;
        if (after.value + size > target.bytes.size() ||
            !std::equal(file.begin() + static_cast<std::ptrdiff_t>(before.value),
                        file.begin() + static_cast<std::ptrdiff_t>(before.value + size),
                        target.bytes.begin() + static_cast<std::ptrdiff_t>(after.value))) {
            return "a resource's data was not kept byte for byte";
        }
    }
    if (Decide(target.bytes).action != PatchAction::None) {
        return "the converted file would be changed again";
    }
    return {};
}

// A relabel's edits lie in the header as read, change what was there, and
// end with the version byte; written without it (a run stopped short), they
// leave a file whose next relabel is the version byte alone; written whole,
// a file with the flags reported, its table in search order, that needs
// nothing more.
std::string CheckRelabel(std::span<const std::byte> file, const PatchDecision& decision) {
    const std::vector<HeaderEdit>& edits = decision.edits;
    if (edits.empty() || edits.back().offset != VersionByteOffset ||
        edits.back().after != std::byte{static_cast<unsigned char>(TargetVersionByte)}) {
        return "a relabel whose last edit is not the version byte";
    }
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const HeaderEdit& edit = edits[i];
        if (edit.offset >= std::min(file.size(), MaxHeaderPrefix) ||
            file[static_cast<std::size_t>(edit.offset)] != edit.before ||
            edit.before == edit.after ||
            (i + 1 < edits.size() && edit.offset == VersionByteOffset)) {
            return "a relabel's edit outside the header, of a byte not there, or a second version "
                   "byte";
        }
    }
    std::vector<std::byte> partial(file.begin(), file.end());
    ApplyHeaderEdits(partial, std::span(edits).first(edits.size() - 1));
    const PatchDecision again = Decide(partial);
    if (again.action != PatchAction::Relabel || again.edits.size() != 1 ||
        again.edits.back() != edits.back()) {
        return "a relabel stopped before its version byte is not finished by the next";
    }
    std::vector<std::byte> whole(file.begin(), file.end());
    ApplyHeaderEdits(whole, edits);
    const std::optional<VtfHeader> before = HeaderOf(file);
    const std::optional<VtfHeader> after = HeaderOf(whole);
    if (!after ||
        after->flags !=
            (decision.translatedFlags ? decision.translatedFlags->after : before->flags) ||
        (before->fieldsComplete && after->flags != LowerTextureFlags(before->flags))) {
        return "the relabelled flags are not the lowered flags reported";
    }
    if (before->tableValid) {
        for (std::size_t i = 1; i < after->resources.size(); ++i) {
            if (ResourceSearchKey(after->resources[i - 1].tag) >
                ResourceSearchKey(after->resources[i].tag)) {
                return "a relabelled table out of search order";
            }
        }
    }
    if (Decide(whole).action != PatchAction::None) {
        return "the relabelled file would be changed again";
    }
    return {};
}

}  // namespace

std::string CheckVtfBytes(std::span<const std::byte> file) {
    const PatchDecision decision = Decide(file);
    if (decision.action == PatchAction::Skip && decision.skipReason.empty()) {
        return "a skip without a reason";
    }
    if (decision.action == PatchAction::Convert) {
        return CheckConversion(file, *decision.plan, decision.translatedFlags);
    }
    if (decision.action == PatchAction::Relabel) {
        return CheckRelabel(file, decision);
    }
    return {};
}

}  // namespace ostrevel::fuzz
