/*
 * Works out what is to happen to one texture's bytes, and the checksum and overlap questions that
 * come with changing them in place. A judgement ends in a settled outcome, in header edits for a
 * relabel or in a plan for a conversion, and EntryChange tells the last two apart by whether the
 * plan is set. The checksum functions build on each other: one reads the bytes, one derives a new
 * CRC from an old one, and the search for an unfinished change compares both with the stored
 * value. The overlap test needs the spans and reach exactly as SortSpans left them.
 */
#include "archive_entry.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "archive_run.h"
#include "patcher/vpk/vpk_checksums.h"
#include "patcher/vtf/byte_copier.h"
#include "patcher/vtf/texture_decision.h"
#include "patcher/vtf/version_check.h"
#include "patcher/vtf/vtf_conversion.h"
#include "patcher/vtf/vtf_format.h"

namespace ostrevel {
namespace {

constexpr std::size_t CrcBlock = 1 << 20;

constexpr std::byte Lowered{static_cast<unsigned char>(TargetVersionByte)};

// The bytes a relabel changes: the version byte.
std::vector<ByteEdit> RelabelEdits(std::span<const std::byte> prefix) {
    return {{VersionByteOffset, prefix[VersionByteOffset], Lowered}};
}

}  // namespace

EntryChange JudgeEntry(std::size_t entry, platform::OpenFile& bytes, std::uint64_t size,
                       const RunOptions& options, const PathString& archive,
                       const std::string& name, std::span<std::byte, MaxHeaderPrefix> prefix) {
    EntryChange change;
    change.entry = entry;
    const auto readFailed = [&](std::error_code error) {
        change.outcome = {PatchResult::Failed,
                          {},
                          FileFailure::InArchive(FailureKind::Read, archive, name, error)};
        return change;
    };
    // A texture shorter than the prefix buffer is read only to its end. The decisions below use
    // the view of that length, because the rest of the buffer holds nothing of this texture.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(prefix.size(), size));
    const std::span<const std::byte> read = prefix.first(want);
    if (const std::error_code error = ReadFully(bytes, 0, prefix.first(want))) {
        return readFailed(error);
    }
    if (!AboveTarget(read)) {
        change.outcome = {PatchResult::Unchanged, WhyNotAboveTarget(read), {}};
        return change;
    }
    const TextureDecision decided = DecideTexture(bytes, read, size, {options.lowerNewerFormats});
    if (decided.readError) {
        return readFailed(decided.readError);
    }
    const PatchDecision& decision = decided.decision;
    switch (decision.action) {
        case PatchAction::None:
            change.outcome = {PatchResult::Unchanged, "its header does not describe a texture", {}};
            return change;
        case PatchAction::Skip:
            change.outcome = {PatchResult::Skipped, decision.skipReason, {}};
            return change;
        case PatchAction::Convert:
            // The chunk sizes are tested while judging, so compressed data that does not add up
            // becomes a skip before the archive is written to.
            if (const ConversionResult sizes = CheckChunkSizes(*decision.plan, bytes);
                !sizes.Done()) {
                change.outcome = ConversionOutcome(sizes, archive, name, archive);
                return change;
            }
            change.plan = decision.plan;
            change.outcome = {PatchResult::Hexed, {}, {}};
            return change;
        case PatchAction::Relabel:
            break;
    }
    // The plan stays empty here, which is what makes Relabels() true for this change.
    change.edits = RelabelEdits(read);
    change.outcome = {PatchResult::Hexed, {}, {}};
    return change;
}

CrcRead CrcOf(platform::OpenFile& bytes, std::uint64_t size) {
    // The block is no larger than the texture, and at least one byte. Size 0 skips the loop and
    // gives CRC 0; 2,500,000 bytes are read as two pieces of 1,048,576 and one of 402,848.
    std::vector<std::byte> block(
        static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, CrcBlock)));
    std::uint32_t crc = 0;
    for (std::uint64_t at = 0; at < size;) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
        if (const std::error_code error = ReadFully(bytes, at, std::span(block).first(piece))) {
            return {0, error};
        }
        crc = VpkCrcOf(std::span(block).first(piece), crc);
        at += piece;
    }
    return {crc, {}};
}

std::uint32_t CrcAfterEdits(std::uint32_t crc, std::uint64_t size,
                            std::span<const ByteEdit> edits) {
    for (const ByteEdit& edit : edits) {
        // Each edit starts from the CRC the one before it gave. Only the difference between the
        // two byte values counts: 5 becoming 4 passes 5 ^ 4 = 1.
        crc = VpkCrcAfterChange(crc, size, edit.offset, edit.from ^ edit.to);
    }
    return crc;
}

EarlierChange FindUnfinished(platform::OpenFile& bytes, std::span<const std::byte> prefix,
                             std::uint64_t size, std::uint32_t storedCrc) {
    // Only a texture at exactly 7.4 can be one: the run lowered its version
    // byte from 5 or 6 and wrote nothing else in its place.
    if (size <= VersionHeaderSize || prefix.size() < VersionHeaderSize || !IsVtfVersion7(prefix) ||
        prefix[VersionByteOffset] != Lowered || prefix[VersionByteOffset + 1] != std::byte{0} ||
        prefix[VersionByteOffset + 2] != std::byte{0} ||
        prefix[VersionByteOffset + 3] != std::byte{0}) {
        return {};
    }
    // The whole texture is read only after the cheap header test has passed.
    const CrcRead now = CrcOf(bytes, size);
    if (now.error) {
        return {{}, 0, now.error};
    }
    if (now.crc == storedCrc) {
        return {};
    }
    // Each possible old version is tried by taking the change back in the CRC alone. With 5, the
    // byte goes from 4 to 5, and if that CRC equals the stored one, the edit 5 to 4 is returned
    // together with the CRC of the bytes as they are now.
    for (const unsigned earlier : {5U, 6U}) {
        const std::vector<ByteEdit> edits{
            {VersionByteOffset, std::byte{static_cast<unsigned char>(earlier)}, Lowered}};
        // The CRC the directory keeps is that of the bytes before the edits.
        const std::vector<ByteEdit> undone{{VersionByteOffset, Lowered, edits[0].from}};
        if (CrcAfterEdits(now.crc, size, undone) == storedCrc) {
            return {edits, now.crc, {}};
        }
    }
    // Neither version explains the difference, so the answer is as empty as for a matching CRC;
    // telling such a mismatch is left to the caller.
    return {};
}

PatchOutcome DamagedEntry(const char* checksum) {
    return {PatchResult::Skipped,
            std::string("its bytes do not match the ") + checksum +
                " its archive keeps for them; it is left as it is, so that the damage "
                "stays visible",
            {}};
}

std::vector<std::uint64_t> SortSpans(std::vector<EntrySpan>& spans) {
    std::sort(spans.begin(), spans.end(), [](const EntrySpan& a, const EntrySpan& b) {
        return std::tie(a.file, a.start) < std::tie(b.file, b.start);
    });
    std::vector<std::uint64_t> reach(spans.size());
    // A running maximum that starts again with each file. Spans 0-100, 10-20 and 30-40 of one file
    // all get reach 100, so a long early span is not forgotten behind short later ones.
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const bool sameFile = i > 0 && spans[i - 1].file == spans[i].file;
        reach[i] = sameFile ? std::max(reach[i - 1], spans[i].end) : spans[i].end;
    }
    return reach;
}

bool SharedWithAnother(const std::vector<EntrySpan>& spans, const std::vector<std::uint64_t>& reach,
                       std::size_t entry, FilePlace place) {
    // Finds the first span that starts after the place; only those before it can cover it,
    // including one that starts exactly there.
    const auto after =
        std::upper_bound(spans.begin(), spans.end(), std::tie(place.file, place.offset),
                         [](const auto& key, const EntrySpan& span) {
                             return key < std::tie(span.file, span.start);
                         });
    for (auto i = static_cast<std::size_t>(after - spans.begin()); i-- > 0;) {
        // Once the reach is at or below the offset, no earlier span of the file can cover it, and
        // the walk ends. In spans 0-100, 10-20 and 30-40, offset 35 of the third entry passes its
        // own span and the second, then finds the first; offset 120 stops at once, as 100 <= 120.
        if (spans[i].file != place.file || reach[i] <= place.offset) {
            return false;
        }
        if (spans[i].entry != entry && spans[i].end > place.offset) {
            return true;
        }
    }
    return false;
}

}  // namespace ostrevel
