#include "vtf_fuzz_check.h"

#include <algorithm>
#include <vector>

#include "patcher/vtf/cube_map_conversion.h"
#include "patcher/vtf/decompressing_conversion.h"
#include "patcher/vtf/vtf_compression_info.h"
#include "patcher/vtf/vtf_header_reader.h"
#include "patcher/vtf/vtf_patch_decision.h"

namespace ostrevel::fuzz {
namespace {

class MemoryFile final : public platform::OpenFile {
public:
    explicit MemoryFile(std::span<const std::byte> bytes) : bytes_(bytes) {}
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
        if (offset >= bytes_.size()) {
            return 0;
        }
        const std::size_t count = std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
        return count;
    }
    std::size_t WriteAt(std::uint64_t, std::span<const std::byte>) override { return 0; }
    std::optional<platform::FileFacts> Facts() override {
        return platform::FileFacts{bytes_.size(), true, 1, {}};
    }

private:
    std::span<const std::byte> bytes_;
};

class MemoryReplacement final : public platform::ReplacementFile {
public:
    // Beyond this a write fails, as on a full disk: a few kilobytes of input
    // can announce gigabytes of image data.
    static constexpr std::uint64_t Limit = 64 << 20;

    std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        if (offset + data.size() > Limit) {
            return 0;
        }
        if (offset + data.size() > bytes.size()) {
            bytes.resize(static_cast<std::size_t>(offset + data.size()));
        }
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return data.size();
    }
    platform::CommitResult Commit(std::unique_ptr<platform::OpenFile>) override {
        return platform::CommitResult::Committed;
    }

    std::vector<std::byte> bytes;
};

PatchDecision Decide(std::span<const std::byte> file) {
    const std::optional<VtfHeader> header =
        ReadVtfHeader(file.first(std::min(file.size(), MaxHeaderPrefix)), file.size());
    std::span<const std::byte> info;
    if (header) {
        if (const auto resource = FindCompressionInfo(*header);
            resource && resource->HasData() && resource->value <= file.size() &&
            file.size() - resource->value >= CompressionInfoReadSize) {
            info = file.subspan(resource->value, CompressionInfoReadSize);
        }
    }
    return DecidePatch(header, file.size(), info);
}

std::optional<VtfHeader> HeaderOf(std::span<const std::byte> file) {
    return ReadVtfHeader(file.first(std::min(file.size(), MaxHeaderPrefix)), file.size());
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

// A decompressed file must be a 7.4 file of exactly the planned size whose
// table lists every resource but the compression resource, in order, each
// with its data byte for byte, and which needs nothing on a second run.
std::string CheckDecompression(std::span<const std::byte> file, const DecompressionLayout& layout) {
    using Status = DecompressionResult::Status;
    MemoryFile source(file);
    const DecompressionResult sizes = CheckChunkSizes(layout, source);
    if (sizes.status == Status::ReadFailed) {
        return "the chunk sizes were read outside the file";
    }
    if (sizes.status == Status::BadData) {
        return sizes.problem.empty() ? "a bad chunk list without a reason" : "";
    }
    MemoryReplacement target;
    const DecompressionResult result = WriteDecompressedVtf(layout, source, target);
    switch (result.status) {
        case Status::ReadFailed:
            return "the decompression read outside the file";
        case Status::WriteFailed:
            return layout.targetSize > MemoryReplacement::Limit ? "" : "a write fell short";
        case Status::BadData:
            return result.problem.empty() ? "bad data without a reason" : "";
        case Status::Done:
            break;
    }
    if (target.bytes.size() != layout.targetSize) {
        return "the decompressed file has the wrong size";
    }
    const std::optional<VtfHeader> original = HeaderOf(file);
    const std::optional<VtfHeader> converted = HeaderOf(target.bytes);
    if (!converted || converted->versionByte != 4 || !converted->tableValid ||
        converted->resourceCount + 1 != original->resourceCount ||
        (converted->IsEnvironmentMap() && converted->firstFrame == 0xFFFF)) {
        return "the decompressed header is not a 7.4 header with one resource fewer";
    }
    std::size_t next = 0;
    for (const VtfResource& before : original->resources) {
        if (before.tag == CompressionInfoTag) {
            continue;
        }
        const VtfResource& after = converted->resources[next++];
        if (after.tag != before.tag || after.flags != before.flags ||
            (!before.HasData() && after.value != before.value)) {
            return "a resource entry was not kept";
        }
        if (!before.HasData() || before.tag == HighResImageTag) {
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
        return "the decompressed file would be changed again";
    }
    return {};
}

}  // namespace

std::string CheckVtfBytes(std::span<const std::byte> file) {
    const PatchDecision decision = Decide(file);
    if (decision.action == PatchAction::Skip && decision.skipReason.empty()) {
        return "a skip without a reason";
    }
    if (decision.action == PatchAction::DecompressAndLower) {
        return CheckDecompression(file, *decision.decompression);
    }
    if (decision.action != PatchAction::ConvertCubeMap) {
        return {};
    }
    const CubeMapLayout& layout = *decision.cubeMap;
    MemoryFile source(file);
    MemoryReplacement target;
    if (!WriteConvertedCubeMap(layout, source, file.size(), target)) {
        return "the conversion fell short";
    }
    if (target.bytes.size() != file.size() + layout.addedBytes) {
        return "the converted file has the wrong size";
    }
    // Taking every seventh face out again must give back the original, but for
    // the header fields that the conversion changes.
    std::vector<std::byte> restored(
        target.bytes.begin(),
        target.bytes.begin() + static_cast<std::ptrdiff_t>(layout.imageStart));
    std::uint64_t at = layout.imageStart;
    for (const std::uint64_t face : layout.faceBytes) {
        for (std::uint32_t frame = 0; frame < layout.frames; ++frame) {
            const auto six = target.bytes.begin() + static_cast<std::ptrdiff_t>(at);
            const auto seventh = six + static_cast<std::ptrdiff_t>(6 * face);
            restored.insert(restored.end(), six, seventh);
            if (std::any_of(seventh, seventh + static_cast<std::ptrdiff_t>(face),
                            [](std::byte b) { return b != std::byte{0}; })) {
                return "a seventh face is not zero";
            }
            at += 7 * face;
        }
    }
    restored.insert(restored.end(), target.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    target.bytes.end());
    restored[8] = file[8];
    restored[26] = file[26];
    restored[27] = file[27];
    for (const MovedResource& moved : layout.movedResources) {
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(moved.entryOffset + 4), 4,
                    restored.begin() + static_cast<std::ptrdiff_t>(moved.entryOffset + 4));
    }
    if (!std::equal(restored.begin(), restored.end(), file.begin(), file.end())) {
        return "the original faces or the other data were not kept";
    }
    const std::optional<VtfHeader> converted =
        ReadVtfHeader(std::span(target.bytes).first(std::min(target.bytes.size(), MaxHeaderPrefix)),
                      target.bytes.size());
    if (!converted || converted->versionByte != 4 || !converted->tableValid ||
        (converted->firstFrame == 0xFFFF)) {
        return "the converted header is not a 7.4 environment map";
    }
    // Data after the image moved by the bytes added; everything else stayed.
    const std::optional<VtfHeader> original =
        ReadVtfHeader(file.first(std::min(file.size(), MaxHeaderPrefix)), file.size());
    for (std::size_t i = 0; i < original->resources.size(); ++i) {
        const VtfResource& before = original->resources[i];
        const bool after =
            before.HasData() && before.tag != HighResImageTag && before.value >= layout.imageEnd;
        if (converted->resources[i].value != before.value + (after ? layout.addedBytes : 0)) {
            return "a resource offset is wrong";
        }
    }
    if (Decide(target.bytes).action != PatchAction::None) {
        return "the converted file would be changed again";
    }
    return {};
}

}  // namespace ostrevel::fuzz
