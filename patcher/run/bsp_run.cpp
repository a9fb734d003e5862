#include "bsp_run.h"

#include <algorithm>
#include <array>

#include "entry_file.h"
#include "patched_copy.h"
#include "patcher/bsp/bsp_map.h"
#include "patcher/bsp/zip_directory.h"
#include "patcher/vpk/vpk_checksums.h"
#include "patcher/vtf/byte_copier.h"
#include "patcher/vtf/texture_decision.h"
#include "patcher/vtf/vtf_format.h"

namespace ostrevel {
namespace {

using platform::Reason;

constexpr std::size_t ZipEndSearch = ZipEndSize + 0xFFFF;

bool EndsWithVtf(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return tail == ".vtf";
}

std::vector<std::byte> Le32Bytes(std::uint32_t value) {
    return {static_cast<std::byte>(value), static_cast<std::byte>(value >> 8),
            static_cast<std::byte>(value >> 16), static_cast<std::byte>(value >> 24)};
}

struct EntryChange {
    std::size_t entry = 0;
    PatchOutcome outcome;
    std::uint64_t start = 0;  // where its local header begins in the map
    std::uint64_t end = 0;    // where its data ends
    std::uint64_t versionByte = 0;
    std::uint32_t newCrc = 0;
};

class BspRun {
public:
    BspRun(platform::FileSystem& fileSystem, const PathString& path, const RunOptions& options,
           RunObserver& observer, RunSummary& totals)
        : fileSystem_(fileSystem),
          path_(path),
          ref_(platform::FileRef::AtPath(path)),
          options_(options),
          observer_(observer),
          totals_(totals) {}

    void Run() {
        if (!Open()) {
            return;
        }
        std::vector<EntryChange> changes;
        for (std::size_t i = 0; i < zip_.entries.size(); ++i) {
            if (observer_.StopRequested()) {
                break;
            }
            if (EndsWithVtf(zip_.entries[i].name)) {
                changes.push_back(Judge(i));
            }
        }
        Apply(changes);
        for (const EntryChange& change : changes) {
            ReportFile(EntryName(change.entry), change.outcome, observer_, totals_);
        }
    }

private:
    bool Writing() const { return options_.mode == PatchMode::Write; }

    PathString EntryName(std::size_t index) const {
        return path_ + OSTREVEL_PATH(":") + FromUtf8(zip_.entries[index].name);
    }

    void ReportWhole(const PatchOutcome& outcome) {
        ReportFile(path_, outcome, observer_, totals_);
    }
    void FailWhole(FailureKind kind, std::error_code reason, PathString kept = {}) {
        ReportWhole({PatchResult::Failed, {}, {kind, path_, reason, std::move(kept)}});
    }
    void SkipWhole(const std::string& problem) {
        ReportWhole({PatchResult::Skipped, "BSP: " + problem, {}});
    }

    bool Open() {
        platform::OpenResult opened = fileSystem_.OpenExclusive(ref_);
        if (opened.status == platform::OpenStatus::NotRegularFile) {
            return false;
        }
        if (!opened.file) {
            FailWhole(FailureKind::Open, opened.error);
            return false;
        }
        file_ = std::move(opened.file);
        if (Writing() && file_->GuardAgainstSharing() == platform::SharingGuard::InUse) {
            FailWhole(FailureKind::Open, Reason::InUse);
            return false;
        }
        const platform::FactsResult facts = file_->Facts();
        if (!facts.facts) {
            FailWhole(FailureKind::Read, facts.error);
            return false;
        }
        size_ = facts.facts->size;
        std::array<std::byte, BspHeaderSize> header{};
        const auto headerBytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(size_, header.size()));
        if (const std::error_code error =
                ReadFully(*file_, 0, std::span(header).first(headerBytes))) {
            FailWhole(FailureKind::Read, error);
            return false;
        }
        const BspRead map = ReadBspHeader(std::span(header).first(headerBytes), size_);
        if (!map.map) {
            if (!map.problem.empty()) {
                SkipWhole(map.problem);
            }
            return false;
        }
        const BspLump& pakfile = map.map->lumps[BspPakfileLump];
        pakStart_ = pakfile.offset;
        const std::uint64_t pakSize = pakfile.length;
        if (pakSize == 0) {
            return false;
        }
        std::array<std::byte, 4> magic{};
        if (pakSize >= magic.size()) {
            if (const std::error_code error = ReadFully(*file_, pakStart_, magic)) {
                FailWhole(FailureKind::Read, error);
                return false;
            }
            if (magic ==
                std::array{std::byte{'L'}, std::byte{'Z'}, std::byte{'M'}, std::byte{'A'}}) {
                SkipWhole(
                    "its pakfile lump is itself compressed, which this program does not read");
                return false;
            }
        }
        std::vector<std::byte> tail(
            static_cast<std::size_t>(std::min<std::uint64_t>(pakSize, ZipEndSearch)));
        if (const std::error_code error =
                ReadFully(*file_, pakStart_ + pakSize - tail.size(), tail)) {
            FailWhole(FailureKind::Read, error);
            return false;
        }
        ZipEndRead end = FindZipEnd(tail, pakSize);
        if (!end.directory) {
            SkipWhole(end.problem);
            return false;
        }
        zip_ = std::move(*end.directory);
        std::vector<std::byte> central(static_cast<std::size_t>(zip_.centralSize));
        if (const std::error_code error =
                ReadFully(*file_, pakStart_ + zip_.centralOffset, central)) {
            FailWhole(FailureKind::Read, error);
            return false;
        }
        if (std::string problem = ReadZipEntries(central, zip_); !problem.empty()) {
            SkipWhole(problem);
            return false;
        }
        pakEnd_ = pakStart_ + pakSize;
        return true;
    }

    EntryChange Judge(std::size_t index) {
        const ZipEntry& entry = zip_.entries[index];
        EntryChange change;
        change.entry = index;
        const auto skip = [&](std::string reason) {
            change.outcome = {PatchResult::Skipped, std::move(reason), {}};
            return change;
        };
        if ((entry.flags & 0x1) != 0) {
            return skip("it is encrypted in the map");
        }
        if (entry.method == ZipLzma) {
            return skip("it is LZMA-compressed in the map, which this program does not change");
        }
        if (entry.method != ZipStored) {
            return skip("it is compressed in the map (method " + std::to_string(entry.method) +
                        "), which this program does not change");
        }
        if ((entry.flags & 0x8) != 0 || entry.compressedSize != entry.size) {
            return skip("its ZIP headers do not say its size as a stored file's");
        }
        change.start = pakStart_ + entry.localOffset;
        std::vector<std::byte> local(ZipLocalHeaderSize + entry.name.size());
        if (change.start + local.size() > pakEnd_) {
            return skip("its local header lies outside the pakfile");
        }
        if (const std::error_code error = ReadFully(*file_, change.start, local)) {
            change.outcome = {
                PatchResult::Failed, {}, {FailureKind::Read, EntryName(index), error}};
            return change;
        }
        const ZipLocalRead checked = CheckZipLocal(local, entry);
        if (!checked.problem.empty()) {
            return skip(checked.problem);
        }
        const std::uint64_t data = change.start + checked.dataOffset;
        change.end = data + entry.size;
        if (change.end > pakEnd_) {
            return skip("its data lies outside the pakfile");
        }
        EntryFile bytes({}, *file_, data, entry.size);
        std::array<std::byte, MaxHeaderPrefix> prefix{};
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(prefix.size(), entry.size));
        if (const std::error_code error = ReadFully(bytes, 0, std::span(prefix).first(want))) {
            change.outcome = {
                PatchResult::Failed, {}, {FailureKind::Read, EntryName(index), error}};
            return change;
        }
        const TextureDecision decided = DecideTexture(bytes, std::span(prefix).first(want),
                                                      entry.size, {options_.lowerNewerFormats});
        if (decided.readError) {
            change.outcome = {
                PatchResult::Failed, {}, {FailureKind::Read, EntryName(index), decided.readError}};
            return change;
        }
        switch (decided.decision.action) {
            case PatchAction::None:
                return change;
            case PatchAction::Skip:
                return skip(decided.decision.skipReason);
            case PatchAction::Convert:
                return skip(
                    "it needs a conversion, which this program does inside a map only "
                    "for the version byte");
            case PatchAction::Relabel:
                break;
        }
        change.versionByte = data + VersionByteOffset;
        const std::byte lowered{static_cast<unsigned char>(TargetVersionByte)};
        change.newCrc = VpkCrcAfterChange(entry.crc, entry.size, VersionByteOffset,
                                          prefix[VersionByteOffset] ^ lowered);
        change.outcome = {PatchResult::Hexed, {}, {}};
        return change;
    }

    // A version byte that is also another entry's (entries that overlap, as
    // no packing tool writes them) is not changed.
    void LeaveShared(std::vector<EntryChange>& changes) const {
        for (EntryChange& change : changes) {
            if (change.outcome.result != PatchResult::Hexed) {
                continue;
            }
            for (const EntryChange& other : changes) {
                if (&other != &change && other.end > other.start &&
                    change.versionByte >= other.start && change.versionByte < other.end) {
                    change.outcome = {PatchResult::Skipped,
                                      "its bytes are also those of another entry of the map",
                                      {}};
                    break;
                }
            }
        }
    }

    void Apply(std::vector<EntryChange>& changes) {
        LeaveShared(changes);
        std::vector<BytePatch> patches;
        std::vector<EntryChange*> changing;
        for (EntryChange& change : changes) {
            if (change.outcome.result != PatchResult::Hexed) {
                continue;
            }
            changing.push_back(&change);
            const ZipEntry& entry = zip_.entries[change.entry];
            patches.push_back(
                {change.versionByte, {std::byte{static_cast<unsigned char>(TargetVersionByte)}}});
            patches.push_back({change.start + 14, Le32Bytes(change.newCrc)});
            patches.push_back({pakStart_ + entry.centralOffset + 16, Le32Bytes(change.newCrc)});
        }
        if (changing.empty()) {
            return;
        }
        const auto unchange = [&](const PatchOutcome& outcome) {
            for (EntryChange* change : changing) {
                change->outcome = outcome;
            }
        };
        if (observer_.StopRequested()) {
            unchange({PatchResult::NotStarted, {}, {}});
            return;
        }
        if (const std::error_code tooLarge = fileSystem_.SizeLimitError(size_)) {
            unchange({PatchResult::NotStarted, {}, {}});
            FailWhole(FailureKind::Write, tooLarge);
            return;
        }
        if (!Writing()) {
            platform::ReplacementCheck check = fileSystem_.CheckReplacement(ref_, *file_);
            if (!check.obstacle.empty()) {
                unchange({PatchResult::Skipped, check.obstacle, {}});
            } else if (check.error) {
                unchange({PatchResult::NotStarted, {}, {}});
                FailWhole(FailureKind::Write, check.error);
            }
            return;
        }
        platform::ReplacementStart replacement = fileSystem_.CreateReplacement(ref_, *file_);
        if (!replacement.obstacle.empty()) {
            unchange({PatchResult::Skipped, replacement.obstacle, {}});
            return;
        }
        if (!replacement.file) {
            unchange({PatchResult::NotStarted, {}, {}});
            FailWhole(FailureKind::Write, replacement.error);
            return;
        }
        const CopyResult copied = CopyPatched(*file_, size_, patches, *replacement.file);
        if (!copied.Done()) {
            unchange({PatchResult::NotStarted, {}, {}});
            FailWhole(copied.readError ? FailureKind::Read : FailureKind::Write,
                      copied.readError ? copied.readError : copied.writeError);
            return;
        }
        platform::CommitResult committed = replacement.file->Commit(std::move(file_));
        switch (committed.status) {
            case platform::CommitStatus::Committed:
                return;
            case platform::CommitStatus::Obstacle:
                unchange({PatchResult::Skipped, committed.obstacle, {}});
                return;
            case platform::CommitStatus::ChangedByOthers:
                unchange({PatchResult::NotStarted, {}, {}});
                FailWhole(FailureKind::Changed, committed.error, committed.keptOriginal);
                return;
            case platform::CommitStatus::Failed:
                break;
        }
        unchange({PatchResult::NotStarted, {}, {}});
        FailWhole(FailureKind::Write, committed.error, committed.keptOriginal);
    }

    platform::FileSystem& fileSystem_;
    const PathString& path_;
    platform::FileRef ref_;
    const RunOptions& options_;
    RunObserver& observer_;
    RunSummary& totals_;

    std::unique_ptr<platform::OpenFile> file_;
    std::uint64_t size_ = 0;
    std::uint64_t pakStart_ = 0;
    std::uint64_t pakEnd_ = 0;
    ZipDirectory zip_;
};

}  // namespace

void RunBsp(platform::FileSystem& fileSystem, const PathString& map, const RunOptions& options,
            RunObserver& observer, RunSummary& totals) {
    observer.OnArchiveBegin(map);
    struct End {
        RunObserver& observer;
        ~End() { observer.OnArchiveEnd(); }
    } end{observer};
    try {
        BspRun(fileSystem, map, options, observer, totals).Run();
    } catch (const std::bad_alloc&) {
        ReportFile(
            map, {PatchResult::Failed, {}, {FailureKind::Read, map, platform::OutOfMemoryError()}},
            observer, totals);
    }
}

}  // namespace ostrevel
