#include <array>
#include <new>

#include "archive_run.h"
#include "map_set_run.h"
#include "memory_target.h"
#include "patcher/bsp/zip_lzma.h"
#include "patcher/vpk/vpk_checksums.h"
#include "patcher/vtf/byte_copier.h"
#include "patcher/vtf/vtf_conversion.h"

namespace ostrevel {
namespace {

constexpr std::uint64_t MaxZipSize = 0xFFFFFFFFU;
constexpr std::uint16_t EndMarkerFlag = 0x2;

}  // namespace

// A stored texture converted, or an LZMA texture decoded once, judged as a
// loose file, lowered or converted and encoded again once, all in memory,
// one texture at a time. What turns out to need nothing, or cannot be done,
// is left as it is, with its outcome.
MapRun::EntryAnew MapRun::MakeAnew(EntryChange& change) {
    try {
        return MakeAnewInMemory(change);
    } catch (const std::bad_alloc&) {
        // The texture's bytes would not fit in memory: the map's failure,
        // named by the texture, never a skip.
        EntryAnew anew;
        anew.failure =
            FileFailure::InArchive(FailureKind::Read, Path(), zip_.entries[change.entry].name,
                                   platform::OutOfMemoryError());
        return anew;
    }
}

MapRun::EntryAnew MapRun::MakeAnewInMemory(EntryChange& change) {
    const ZipEntry& entry = zip_.entries[change.entry];
    const PakEntryPlace& place = places_[change.entry];
    if (!compressed_[change.entry]) {
        EntryFile bytes({}, Container().File(), place.data, entry.size);
        EntryAnew anew = Converted(change, bytes);
        anew.size = static_cast<std::uint32_t>(anew.stored.size());
        return anew;
    }
    const auto readFailed = [&](std::error_code error) {
        change.outcome = {PatchResult::Failed,
                          {},
                          FileFailure::InArchive(FailureKind::Read, Path(), entry.name, error)};
        return EntryAnew{};
    };
    // Memory the coder could not have is the archive's failure, with the
    // system's reason; data that does not decode is the texture's skip.
    const auto outOfMemory = [&](std::error_code error) {
        EntryAnew anew;
        anew.failure = FileFailure::InArchive(FailureKind::Read, Path(), entry.name, error);
        return anew;
    };
    std::vector<std::byte> original(entry.compressedSize);
    if (const std::error_code error = ReadFully(Container().File(), place.data, original)) {
        return readFailed(error);
    }
    ZipLzmaDecoded decoded = DecodeZipLzma(original, entry.size);
    if (decoded.error) {
        return outOfMemory(decoded.error);
    }
    if (!decoded.bytes) {
        change.outcome = {PatchResult::Skipped, decoded.problem, {}};
        return {};
    }
    if (VpkCrcOf(*decoded.bytes) != entry.crc) {
        change.outcome = DamagedEntry("CRC");
        return {};
    }
    EntryFile bytes(*decoded.bytes, Container().File(), 0, 0);
    std::array<std::byte, MaxHeaderPrefix> prefix{};
    const EntryChange judged =
        JudgeEntry(change.entry, bytes, entry.size, Options(), Path(), entry.name, prefix);
    change.outcome = judged.outcome;
    change.edits = judged.edits;
    change.plan = judged.plan;
    if (!change.Planned()) {
        return {};
    }
    std::vector<std::byte> lowered;
    if (change.plan) {
        EntryAnew converted = Converted(change, bytes);
        if (!converted.made) {
            return converted;
        }
        lowered = std::move(converted.stored);
    } else {
        lowered = std::move(*decoded.bytes);
        for (const HeaderEdit& edit : change.edits) {
            lowered[static_cast<std::size_t>(edit.offset)] = edit.after;
        }
    }
    ZipLzmaDecoded encoded = EncodeZipLzma(lowered, original, (entry.flags & EndMarkerFlag) != 0);
    if (encoded.error) {
        return outOfMemory(encoded.error);
    }
    if (!encoded.bytes) {
        change.outcome = {PatchResult::Skipped, encoded.problem, {}};
        return {};
    }
    if (encoded.bytes->size() > MaxZipSize) {
        change.outcome = {PatchResult::Skipped, "its new form would not fit in a ZIP archive", {}};
        return {};
    }
    EntryAnew anew;
    anew.crc = VpkCrcOf(lowered);
    anew.size = static_cast<std::uint32_t>(lowered.size());
    anew.stored = std::move(*encoded.bytes);
    anew.made = true;
    return anew;
}

MapRun::EntryAnew MapRun::Converted(EntryChange& change, platform::OpenFile& bytes) {
    const ConversionPlan& plan = *change.plan;
    if (plan.targetSize > MaxZipSize) {
        change.outcome = {
            PatchResult::Skipped, "its converted form would not fit in a ZIP archive", {}};
        return {};
    }
    MemoryTarget target(plan.targetSize);
    if (const ConversionResult written = WriteConversion(plan, bytes, target); !written.Done()) {
        change.outcome =
            ConversionOutcome(written, Path(), zip_.entries[change.entry].name, Path());
        return {};
    }
    EntryAnew anew;
    anew.crc = VpkCrcOf(target.bytes);
    anew.stored = std::move(target.bytes);
    anew.made = true;
    return anew;
}

}  // namespace ostrevel
