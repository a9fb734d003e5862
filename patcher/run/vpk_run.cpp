#include "vpk_run.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "patcher/vpk/md5.h"
#include "patcher/vpk/vpk_checksums.h"
#include "patcher/vpk/vpk_directory.h"
#include "patcher/vtf/byte_copier.h"
#include "patcher/vtf/texture_decision.h"
#include "patcher/vtf/vtf_conversion.h"
#include "patcher/vtf/vtf_format.h"
#include "archive_run.h"
#include "entry_file.h"
#include "memory_target.h"
#include "vpk_directory_rewrite.h"
#include "vtf_name.h"

namespace ostrevel {
namespace {

using platform::Reason;

// "NAME_dir.vpk" -> "NAME_007.vpk"; empty when the name does not end in
// "_dir.vpk", as a VPK with its data inside it has no numbered archives.
PathString ArchivePath(const PathString& directory, std::uint16_t index) {
    constexpr PathView Suffix = OSTREVEL_PATH("_dir.vpk");
    if (directory.size() < Suffix.size()) {
        return {};
    }
    const PathView tail = PathView(directory).substr(directory.size() - Suffix.size());
    for (std::size_t i = 0; i < Suffix.size(); ++i) {
        PathChar c = tail[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<PathChar>(c - 'A' + 'a');
        }
        if (c != Suffix[i]) {
            return {};
        }
    }
    char number[8];
    std::snprintf(number, sizeof number, "_%03u", static_cast<unsigned>(index));
    return directory.substr(0, directory.size() - Suffix.size()) + FromUtf8(number) +
           OSTREVEL_PATH(".vpk");
}

// A numbered archive, held as a loose file is while it may change.
struct Archive {
    PathString path;
    std::unique_ptr<platform::OpenFile> file;
    std::uint64_t size = 0;
    FileFailure failure;  // when file is null
};

// Where an entry's bytes are: the directory file or an archive, from where.
struct Placement {
    std::uint16_t archive = VpkInDirectory;  // VpkInDirectory: the directory file
    std::uint64_t offset = 0;
};

// What a run does to one entry.
struct EntryChange {
    std::size_t entry = 0;  // its index in the directory
    PatchOutcome outcome;
    // For a change: the version byte where it lives, and the new CRC.
    bool changesByte = false;
    Placement versionByte;
    std::byte oldByte{};
    std::uint32_t newCrc = 0;
    // For a conversion: the plan, and where the new bytes went.
    std::optional<ConversionPlan> plan;
    Placement converted;
    std::uint32_t convertedSize = 0;
    Md5Digest convertedMd5{};
};

// Where a conversion writes: after what an archive holds (a real run), or
// nowhere (a dry run, which converts as the real run does to meet the same
// skips). Never more than the plan's size.
class AppendTarget final : public platform::ReplacementFile {
public:
    AppendTarget(platform::OpenFile* archive, std::uint64_t base, std::uint64_t size)
        : archive_(archive), base_(base), size_(size) {}
    platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        if (offset > size_ || data.size() > size_ - offset) {
            return {0, std::make_error_code(std::errc::file_too_large)};
        }
        if (archive_ == nullptr) {
            return {data.size(), {}};
        }
        const platform::InPlaceResult written = archive_->WriteInPlace(base_ + offset, data);
        if (!written.obstacle.empty()) {
            obstacle = written.obstacle;
            return {0, std::make_error_code(std::errc::operation_not_permitted)};
        }
        return {written.error ? 0 : data.size(), written.error};
    }
    platform::CommitResult Commit(std::unique_ptr<platform::OpenFile>) override { return {}; }

    std::string obstacle;

private:
    platform::OpenFile* archive_;
    std::uint64_t base_;
    std::uint64_t size_;
};

class VpkRun {
public:
    VpkRun(platform::FileSystem& fileSystem, const PathString& path, const RunOptions& options,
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
        for (std::size_t i = 0; i < directory_.entries.size(); ++i) {
            if (observer_.StopRequested()) {
                break;
            }
            if (IsTextureEntry(directory_.entries[i].path)) {
                changes.push_back(Judge(i));
            }
        }
        Apply(changes);
        for (const EntryChange& change : changes) {
            ReportFile({path_, directory_.entries[change.entry].path}, change.outcome, observer_,
                       totals_);
        }
    }

private:
    bool Writing() const { return options_.mode == PatchMode::Write; }

    PathString EntryName(std::size_t index) const {
        return path_ + OSTREVEL_PATH(":") + FromUtf8(directory_.entries[index].path);
    }

    void ReportWhole(const PatchOutcome& outcome) {
        ReportFile({path_, {}}, outcome, observer_, totals_);
    }
    void FailWhole(FailureKind kind, std::error_code reason, PathString where = {},
                   PathString kept = {}) {
        ReportWhole({PatchResult::Failed,
                     {},
                     {kind, where.empty() ? path_ : std::move(where), reason, std::move(kept)}});
    }

    // Opens and reads the directory file; false when there is nothing more
    // to do with it (reported, or not a VPK directory at all).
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
        std::array<std::byte, VpkHeaderSizeV2> start{};
        const auto headerBytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(size_, start.size()));
        if (const std::error_code error =
                ReadFully(*file_, 0, std::span(start).first(headerBytes))) {
            FailWhole(FailureKind::Read, error);
            return false;
        }
        const VpkHeaderRead header = ReadVpkHeader(std::span(start).first(headerBytes), size_);
        if (!header.facts) {
            if (!header.problem.empty()) {
                ReportWhole({PatchResult::Skipped, "VPK: " + header.problem, {}});
            }
            return false;
        }
        tree_.resize(static_cast<std::size_t>(header.facts->treeEnd));
        if (const std::error_code error = ReadFully(*file_, 0, tree_)) {
            FailWhole(FailureKind::Read, error);
            return false;
        }
        VpkParse parsed = ParseVpkDirectory(tree_, size_);
        if (!parsed.directory) {
            ReportWhole({PatchResult::Skipped, "VPK: " + parsed.problem, {}});
            return false;
        }
        directory_ = std::move(*parsed.directory);
        if (directory_.signatureSize != 0) {
            ReportWhole({PatchResult::Skipped,
                         "the VPK is signed, and any change would invalidate its signature",
                         {}});
            return false;
        }
        if (directory_.version == 2) {
            std::vector<std::byte> hashes(directory_.chunkHashesSize);
            if (const std::error_code error =
                    ReadFully(*file_, directory_.ChunkHashesOffset(), hashes)) {
                FailWhole(FailureKind::Read, error);
                return false;
            }
            if (std::string problem = ParseVpkChunkHashes(directory_, hashes); !problem.empty()) {
                ReportWhole({PatchResult::Skipped, "VPK: " + problem, {}});
                return false;
            }
        }
        return true;
    }

    // The archive, opened and held the first time an entry needs it.
    Archive& ArchiveAt(std::uint16_t index) {
        auto found = archives_.find(index);
        if (found != archives_.end()) {
            return found->second;
        }
        Archive& archive = archives_[index];
        archive.path = ArchivePath(path_, index);
        if (archive.path.empty()) {
            archive.failure = {FailureKind::Open, path_,
                               std::make_error_code(std::errc::no_such_file_or_directory)};
            return archive;
        }
        platform::OpenResult opened =
            fileSystem_.OpenExclusive(platform::FileRef::AtPath(archive.path));
        if (!opened.file) {
            archive.failure = {FailureKind::Open, archive.path,
                               opened.status == platform::OpenStatus::NotRegularFile
                                   ? std::make_error_code(std::errc::invalid_argument)
                                   : opened.error};
            return archive;
        }
        if (Writing() && opened.file->GuardAgainstSharing() == platform::SharingGuard::InUse) {
            archive.failure = {FailureKind::Open, archive.path, Reason::InUse};
            return archive;
        }
        const platform::FactsResult facts = opened.file->Facts();
        if (!facts.facts) {
            archive.failure = {FailureKind::Read, archive.path, facts.error};
            return archive;
        }
        archive.size = facts.facts->size;
        archive.file = std::move(opened.file);
        return archive;
    }

    platform::OpenFile& FileOf(const Placement& placement) {
        return placement.archive == VpkInDirectory ? *file_ : *archives_.at(placement.archive).file;
    }

    // Where the byte at `position` of the entry's bytes lives.
    Placement PlaceOf(const VpkEntry& entry, std::uint64_t position) const {
        if (position < entry.preloadSize) {
            return {VpkInDirectory, entry.preloadOffset + position};
        }
        const std::uint64_t inData = position - entry.preloadSize + entry.archiveOffset;
        if (entry.InDirectory()) {
            return {VpkInDirectory, directory_.InDirectoryDataOffset() + inData};
        }
        return {entry.archiveIndex, inData};
    }

    EntryChange Judge(std::size_t index) {
        const VpkEntry& entry = directory_.entries[index];
        EntryChange change;
        change.entry = index;
        platform::OpenFile* data = file_.get();
        std::uint64_t dataOffset = directory_.InDirectoryDataOffset() + entry.archiveOffset;
        if (!entry.InDirectory() && entry.archiveLength > 0) {
            Archive& archive = ArchiveAt(entry.archiveIndex);
            if (!archive.file) {
                change.outcome = {PatchResult::Failed, {}, archive.failure};
                return change;
            }
            if (std::uint64_t{entry.archiveOffset} + entry.archiveLength > archive.size) {
                change.outcome = {
                    PatchResult::Skipped, "its data goes past the end of its archive", {}};
                return change;
            }
            data = archive.file.get();
            dataOffset = entry.archiveOffset;
        }
        const std::span<const std::byte> preload = std::span<const std::byte>(tree_).subspan(
            static_cast<std::size_t>(entry.preloadOffset), entry.preloadSize);
        EntryFile bytes(preload, *data, dataOffset, entry.archiveLength);
        std::array<std::byte, MaxHeaderPrefix> prefix{};
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(prefix.size(), entry.Size()));
        if (const std::error_code error = ReadFully(bytes, 0, std::span(prefix).first(want))) {
            change.outcome = {PatchResult::Failed,
                              {},
                              FileFailure::InArchive(FailureKind::Read, path_,
                                                     directory_.entries[index].path, error)};
            return change;
        }
        const TextureDecision decided = DecideTexture(bytes, std::span(prefix).first(want),
                                                      entry.Size(), {options_.lowerNewerFormats});
        if (decided.readError) {
            change.outcome = {
                PatchResult::Failed,
                {},
                FileFailure::InArchive(FailureKind::Read, path_, directory_.entries[index].path,
                                       decided.readError)};
            return change;
        }
        switch (decided.decision.action) {
            case PatchAction::Skip:
                change.outcome = {PatchResult::Skipped, decided.decision.skipReason, {}};
                return change;
            case PatchAction::Convert:
                if (const ConversionResult sizes = CheckChunkSizes(*decided.decision.plan, bytes);
                    !sizes.Done()) {
                    change.outcome = FromConversion(index, sizes);
                    return change;
                }
                change.plan = decided.decision.plan;
                change.outcome = {PatchResult::Hexed, {}, {}};
                return change;
            case PatchAction::Relabel:
                change.changesByte = true;
                change.versionByte = PlaceOf(entry, VersionByteOffset);
                change.oldByte = prefix[VersionByteOffset];
                change.newCrc = VpkCrcAfterChange(
                    entry.crc, entry.Size(), VersionByteOffset,
                    change.oldByte ^ std::byte{static_cast<unsigned char>(TargetVersionByte)});
                change.outcome = {PatchResult::Hexed, {}, {}};
                return change;
            case PatchAction::None:
                break;
        }
        return Unfinished(bytes, prefix, std::move(change));
    }

    // The highest archive number the set uses, where converted textures go;
    // -1 when it has none (or its name gives none).
    int LastArchive() const {
        int last = -1;
        for (const VpkEntry& entry : directory_.entries) {
            if (!entry.InDirectory()) {
                last = std::max(last, static_cast<int>(entry.archiveIndex));
            }
        }
        return last >= 0 && !ArchivePath(path_, 0).empty() ? last : -1;
    }

    PatchOutcome FromConversion(std::size_t index, const ConversionResult& result) const {
        return ConversionOutcome(result, path_, directory_.entries[index].path, EntryName(index));
    }

    // Converts one texture in memory and, in a real run, appends it to the
    // last archive, after what is there; the CRC, the MD5 and the place are
    // kept for the directory. False when the run cannot go on.
    bool Convert(EntryChange& change, Archive& archive, std::uint64_t& appended) {
        const VpkEntry& entry = directory_.entries[change.entry];
        platform::OpenFile* data = file_.get();
        std::uint64_t dataOffset = directory_.InDirectoryDataOffset() + entry.archiveOffset;
        if (!entry.InDirectory() && entry.archiveLength > 0) {
            data = archives_.at(entry.archiveIndex).file.get();
            dataOffset = entry.archiveOffset;
        }
        const std::span<const std::byte> preload = std::span<const std::byte>(tree_).subspan(
            static_cast<std::size_t>(entry.preloadOffset), entry.preloadSize);
        EntryFile source(preload, *data, dataOffset, entry.archiveLength);
        const ConversionPlan& plan = *change.plan;
        if (plan.targetSize > 0xFFFFFFFFU ||
            archive.size + appended + plan.targetSize > 0xFFFFFFFFU) {
            change.outcome = {
                PatchResult::Skipped, "its converted form would not fit in a VPK archive", {}};
            return true;
        }
        change.converted = {static_cast<std::uint16_t>(LastArchive()), archive.size + appended};
        change.convertedSize = static_cast<std::uint32_t>(plan.targetSize);
        if (const std::error_code tooLarge =
                fileSystem_.SizeLimitError(change.converted.offset + plan.targetSize)) {
            change.outcome = {
                PatchResult::Failed, {}, {FailureKind::Write, archive.path, tooLarge}};
            return false;
        }
        AppendTarget target(Writing() ? archive.file.get() : nullptr, change.converted.offset,
                            plan.targetSize);
        const ConversionResult written = WriteConversion(plan, source, target);
        if (!target.obstacle.empty()) {
            change.outcome = {PatchResult::Skipped, target.obstacle, {}};
            return false;
        }
        if (written.status == ConversionResult::Status::WriteFailed) {
            change.outcome = {
                PatchResult::Failed, {}, {FailureKind::Write, archive.path, written.error}};
            return false;
        }
        if (!written.Done()) {
            change.outcome = FromConversion(change.entry, written);
            return true;
        }
        if (Writing()) {
            // The checksums of what is now on the disk, read back a block at a time.
            Md5 md5;
            std::uint32_t crc = 0;
            std::vector<std::byte> block(
                static_cast<std::size_t>(std::min<std::uint64_t>(plan.targetSize, 1 << 20)));
            for (std::uint64_t at = 0; at < plan.targetSize;) {
                const auto piece = static_cast<std::size_t>(
                    std::min<std::uint64_t>(block.size(), plan.targetSize - at));
                if (const std::error_code error =
                        ReadFully(*archive.file, change.converted.offset + at,
                                  std::span(block).first(piece))) {
                    change.outcome = {
                        PatchResult::Failed, {}, {FailureKind::Read, archive.path, error}};
                    return false;
                }
                crc = VpkCrcOf(std::span(block).first(piece), crc);
                md5.Add(std::span(block).first(piece));
                at += piece;
            }
            change.newCrc = crc;
            change.convertedMd5 = md5.Finish();
        }
        appended += plan.targetSize;
        unused_ += entry.Size();
        return true;
    }

    // An entry already at 7.4 whose CRC is that of its bytes before the
    // version byte was lowered: a run that was stopped between the archive
    // and the directory. Its directory is finished now.
    EntryChange Unfinished(EntryFile& bytes, std::span<const std::byte> prefix,
                           EntryChange change) {
        const VpkEntry& entry = directory_.entries[change.entry];
        if (entry.Size() <= VersionByteOffset + 4 || prefix[0] != std::byte{'V'} ||
            prefix[VersionByteOffset] != std::byte{static_cast<unsigned char>(TargetVersionByte)} ||
            prefix[9] != std::byte{0} || prefix[10] != std::byte{0} || prefix[11] != std::byte{0}) {
            return change;
        }
        std::uint32_t crc = 0;
        std::vector<std::byte> block(
            static_cast<std::size_t>(std::min<std::uint64_t>(entry.Size(), 1 << 20)));
        for (std::uint64_t at = 0; at < entry.Size();) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), entry.Size() - at));
            if (const std::error_code error = ReadFully(bytes, at, std::span(block).first(piece))) {
                change.outcome = {
                    PatchResult::Failed,
                    {},
                    FileFailure::InArchive(FailureKind::Read, path_,
                                           directory_.entries[change.entry].path, error)};
                return change;
            }
            crc = VpkCrcOf(std::span(block).first(piece), crc);
            at += piece;
        }
        if (crc == entry.crc) {
            return change;
        }
        for (const unsigned earlier : {5U, 6U}) {
            const std::byte difference{static_cast<unsigned char>(earlier ^ TargetVersionByte)};
            if (VpkCrcAfterChange(crc, entry.Size(), VersionByteOffset, difference) == entry.crc) {
                change.changesByte = false;
                change.versionByte = PlaceOf(entry, VersionByteOffset);
                change.newCrc = crc;
                change.outcome = {PatchResult::Hexed, {}, {}};
                return change;
            }
        }
        return change;
    }

    // Version 2: the MD5s of the archive chunks that hold a byte changed,
    // as the chunks will be.
    bool ChunkPatches(const std::vector<EntryChange*>& changing, std::vector<BytePatch>& patches) {
        // Per archive: the bytes that change, and every place whose chunk
        // needs its MD5 again (also where an unfinished run wrote already).
        std::map<std::uint16_t, std::vector<BytePatch>> archiveBytes;
        std::map<std::uint16_t, std::vector<std::uint64_t>> touched;
        for (const EntryChange* change : changing) {
            const Placement& at = change->versionByte;
            if (at.archive == VpkInDirectory) {
                continue;
            }
            touched[at.archive].push_back(at.offset);
            std::vector<BytePatch>& bytes = archiveBytes[at.archive];
            if (change->changesByte) {
                bytes.push_back(
                    {at.offset, {std::byte{static_cast<unsigned char>(TargetVersionByte)}}});
            }
        }
        for (const VpkChunkHash& chunk : directory_.chunkHashes) {
            const auto found = touched.find(static_cast<std::uint16_t>(chunk.archiveIndex));
            if (chunk.archiveIndex > 0xFFFF || found == touched.end() ||
                std::none_of(found->second.begin(), found->second.end(), [&](std::uint64_t offset) {
                    return offset >= chunk.offset &&
                           offset < std::uint64_t{chunk.offset} + chunk.count;
                })) {
                continue;
            }
            Archive& archive = archives_.at(found->first);
            if (std::uint64_t{chunk.offset} + chunk.count > archive.size) {
                ReportWhole({PatchResult::Skipped,
                             "VPK: its checksums cover bytes past the end of an archive",
                             {}});
                return false;
            }
            std::vector<std::byte> bytes(chunk.count);
            if (const std::error_code error =
                    ReadPatched(*archive.file, chunk.offset, bytes, archiveBytes[found->first])) {
                FailWhole(FailureKind::Read, error, archive.path);
                return false;
            }
            const Md5Digest digest = Md5Of(bytes);
            patches.push_back(
                {chunk.md5Offset, std::vector<std::byte>(digest.begin(), digest.end())});
        }
        return true;
    }

    // Puts the version bytes written to the archives back as they were, and
    // cuts what was appended off again.
    void Undo(const std::vector<EntryChange*>& written) {
        for (const EntryChange* change : written) {
            Archive& archive = archives_.at(change->versionByte.archive);
            const platform::InPlaceResult back =
                archive.file->WriteInPlace(change->versionByte.offset, {&change->oldByte, 1});
            if (back.error || !back.obstacle.empty()) {
                FailWhole(FailureKind::Write,
                          back.error ? back.error : std::make_error_code(std::errc::io_error),
                          archive.path);
            }
        }
        if (appendedTo_ != nullptr) {
            if (const std::error_code error = appendedTo_->file->Truncate(appendedTo_->size)) {
                FailWhole(FailureKind::Write, error, appendedTo_->path);
            }
        }
        for (auto& [index, archive] : archives_) {
            if (archive.file) {
                archive.file->Flush();
            }
        }
    }

    void Unchange(std::vector<EntryChange*>& changing, const PatchOutcome& outcome) {
        for (EntryChange* change : changing) {
            change->outcome = outcome;
        }
    }

    // A version byte that is also another entry's byte (entries that
    // overlap, as no packing tool writes them) is not changed: the other
    // entry's CRC would no longer be of its bytes.
    void LeaveShared(std::vector<EntryChange>& changes) const {
        struct Span {
            std::uint16_t file;
            std::uint64_t start, end;
            std::size_t entry;
        };
        std::vector<Span> spans;
        for (std::size_t i = 0; i < directory_.entries.size(); ++i) {
            const VpkEntry& entry = directory_.entries[i];
            spans.push_back(
                {VpkInDirectory, entry.preloadOffset, entry.preloadOffset + entry.preloadSize, i});
            const Placement data = PlaceOf(entry, entry.preloadSize);
            spans.push_back({data.archive, data.offset, data.offset + entry.archiveLength, i});
        }
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
            return std::tie(a.file, a.start) < std::tie(b.file, b.start);
        });
        // The furthest end of the spans up to each one, to stop looking back.
        std::vector<std::uint64_t> reach(spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const bool sameFile = i > 0 && spans[i - 1].file == spans[i].file;
            reach[i] = sameFile ? std::max(reach[i - 1], spans[i].end) : spans[i].end;
        }
        for (EntryChange& change : changes) {
            // A conversion changes no byte there is: it adds its own.
            if (change.outcome.result != PatchResult::Hexed || change.plan) {
                continue;
            }
            const Placement at = change.versionByte;
            const auto after =
                std::upper_bound(spans.begin(), spans.end(), std::tie(at.archive, at.offset),
                                 [](const auto& key, const Span& span) {
                                     return key < std::tie(span.file, span.start);
                                 });
            for (auto i = static_cast<std::size_t>(after - spans.begin()); i-- > 0;) {
                if (spans[i].file != at.archive || reach[i] <= at.offset) {
                    break;
                }
                if (spans[i].entry != change.entry && spans[i].end > at.offset) {
                    change.outcome = {PatchResult::Skipped,
                                      "its bytes are also those of another entry of the VPK",
                                      {}};
                    break;
                }
            }
        }
    }

    // The converted textures, one at a time, appended to the last archive
    // in a real run.
    bool ConvertAll(std::vector<EntryChange*>& changing) {
        std::uint64_t appended = 0;
        for (EntryChange* change : changing) {
            if (!change->plan) {
                continue;
            }
            if (LastArchive() < 0) {
                ConvertIntoDirectory(*change);
                continue;
            }
            Archive& archive = ArchiveAt(static_cast<std::uint16_t>(LastArchive()));
            if (!archive.file) {
                change->outcome = {PatchResult::Failed, {}, archive.failure};
                continue;
            }
            if (Writing()) {
                appendedTo_ = &archive;
            }
            if (!Convert(*change, archive, appended)) {
                return false;
            }
        }
        // What a conversion that met bad data had written is cut off.
        if (appendedTo_ != nullptr) {
            if (const std::error_code error =
                    appendedTo_->file->Truncate(appendedTo_->size + appended)) {
                FailWhole(FailureKind::Write, error, appendedTo_->path);
                return false;
            }
        }
        return true;
    }

    // A VPK without numbered archives: the converted texture goes after the
    // data its directory file holds, written with the new directory file.
    // Held in memory until then.
    void ConvertIntoDirectory(EntryChange& change) {
        const VpkEntry& entry = directory_.entries[change.entry];
        const std::span<const std::byte> preload = std::span<const std::byte>(tree_).subspan(
            static_cast<std::size_t>(entry.preloadOffset), entry.preloadSize);
        EntryFile source(preload, *file_, directory_.InDirectoryDataOffset() + entry.archiveOffset,
                         entry.archiveLength);
        const ConversionPlan& plan = *change.plan;
        const std::uint64_t dataSize = directory_.version == 2
                                           ? directory_.fileDataSize
                                           : size_ - directory_.InDirectoryDataOffset();
        const std::uint64_t offset = dataSize + directoryAppend_.size();
        if (offset + plan.targetSize > 0xFFFFFFFFU) {
            change.outcome = {
                PatchResult::Skipped, "its converted form would not fit in a VPK", {}};
            return;
        }
        MemoryTarget target(plan.targetSize);
        if (const ConversionResult written = WriteConversion(plan, source, target);
            !written.Done()) {
            change.outcome = FromConversion(change.entry, written);
            return;
        }
        change.newCrc = VpkCrcOf(target.bytes);
        change.convertedSize = static_cast<std::uint32_t>(plan.targetSize);
        change.converted = {VpkInDirectory, offset};
        directoryAppend_.insert(directoryAppend_.end(), target.bytes.begin(), target.bytes.end());
        unused_ += entry.Size();
    }

    VpkDirectoryEdit EditFor(const std::vector<EntryChange*>& changing,
                             std::vector<EntryChange*>& archiveWrites) {
        VpkDirectoryEdit edit;
        for (EntryChange* change : changing) {
            const VpkEntry& entry = directory_.entries[change->entry];
            if (change->plan) {
                // The entry's record anew, its preload bytes gone: all its
                // bytes are where the conversion put them.
                std::vector<std::byte> record;
                for (const std::uint32_t value : {change->newCrc}) {
                    const std::array<std::byte, 4> bytes = Le32Bytes(value);
                    record.insert(record.end(), bytes.begin(), bytes.end());
                }
                record.push_back(std::byte{0});
                record.push_back(std::byte{0});
                record.push_back(static_cast<std::byte>(change->converted.archive));
                record.push_back(static_cast<std::byte>(change->converted.archive >> 8));
                for (const std::uint32_t value :
                     {static_cast<std::uint32_t>(change->converted.offset),
                      change->convertedSize}) {
                    const std::array<std::byte, 4> bytes = Le32Bytes(value);
                    record.insert(record.end(), bytes.begin(), bytes.end());
                }
                record.push_back(std::byte{0xFF});
                record.push_back(std::byte{0xFF});
                edit.tree.push_back({entry.crcOffset, 18U + entry.preloadSize, std::move(record)});
                if (directory_.version == 2 && change->converted.archive != VpkInDirectory) {
                    std::vector<std::byte>& added = edit.addedChunkHashes;
                    for (const std::uint32_t value :
                         {std::uint32_t{change->converted.archive},
                          static_cast<std::uint32_t>(change->converted.offset),
                          change->convertedSize}) {
                        const std::array<std::byte, 4> bytes = Le32Bytes(value);
                        added.insert(added.end(), bytes.begin(), bytes.end());
                    }
                    added.insert(added.end(), change->convertedMd5.begin(),
                                 change->convertedMd5.end());
                }
                continue;
            }
            const std::array<std::byte, 4> crc = Le32Bytes(change->newCrc);
            edit.tree.push_back({entry.crcOffset, 4, {crc.begin(), crc.end()}});
            if (!change->changesByte) {
                continue;
            }
            const std::byte lowered{static_cast<unsigned char>(TargetVersionByte)};
            const Placement& at = change->versionByte;
            if (at.archive != VpkInDirectory) {
                archiveWrites.push_back(change);
            } else if (at.offset < directory_.InDirectoryDataOffset()) {
                edit.tree.push_back({at.offset, 1, {lowered}});
            } else {
                edit.patches.push_back({at.offset, {lowered}});
            }
        }
        return edit;
    }

    void Apply(std::vector<EntryChange>& changes) {
        LeaveShared(changes);
        std::vector<EntryChange*> changing;
        for (EntryChange& change : changes) {
            if (change.outcome.result == PatchResult::Hexed) {
                changing.push_back(&change);
            }
        }
        if (changing.empty()) {
            return;
        }
        if (observer_.StopRequested()) {
            Unchange(changing, {PatchResult::NotStarted, {}, {}});
            return;
        }
        if (const std::error_code tooLarge = fileSystem_.SizeLimitError(size_)) {
            Unchange(changing, {PatchResult::NotStarted, {}, {}});
            FailWhole(FailureKind::Write, tooLarge);
            return;
        }
        if (!Writing()) {
            platform::ReplacementCheck check = fileSystem_.CheckReplacement(ref_, *file_);
            if (!check.obstacle.empty()) {
                Unchange(changing, {PatchResult::Skipped, check.obstacle, {}});
            } else if (check.error) {
                Unchange(changing, {PatchResult::NotStarted, {}, {}});
                FailWhole(FailureKind::Write, check.error);
            } else {
                ConvertAll(changing);  // to meet what the real run meets
            }
            return;
        }
        platform::ReplacementStart replacement = fileSystem_.CreateReplacement(ref_, *file_);
        if (!replacement.obstacle.empty()) {
            Unchange(changing, {PatchResult::Skipped, replacement.obstacle, {}});
            return;
        }
        if (!replacement.file) {
            Unchange(changing, {PatchResult::NotStarted, {}, {}});
            FailWhole(FailureKind::Write, replacement.error);
            return;
        }
        // The new data first: converted textures after what the last archive
        // holds, then the version bytes; flushed before the directory that
        // names them takes the place of the old one.
        std::vector<EntryChange*> archiveWrites;
        const auto giveUp = [&](const std::vector<EntryChange*>& written) {
            Undo(written);
            for (EntryChange* change : changing) {
                if (change->outcome.result == PatchResult::Hexed) {
                    change->outcome = {PatchResult::NotStarted, {}, {}};
                }
            }
            unused_ = 0;
        };
        if (!ConvertAll(changing)) {
            giveUp({});
            return;
        }
        std::erase_if(changing, [](const EntryChange* change) {
            return change->outcome.result != PatchResult::Hexed;
        });
        if (changing.empty()) {
            giveUp({});
            return;
        }
        VpkDirectoryEdit edit = EditFor(changing, archiveWrites);
        edit.appended = std::move(directoryAppend_);
        if (directory_.version == 2 && !ChunkPatches(changing, edit.patches)) {
            giveUp({});
            return;
        }
        const VpkRewriteResult rewritten =
            RewriteVpkDirectory(directory_, tree_, *file_, size_, edit, *replacement.file);
        if (!rewritten.Done()) {
            giveUp({});
            FailWhole(rewritten.readError ? FailureKind::Read : FailureKind::Write,
                      rewritten.readError ? rewritten.readError : rewritten.writeError);
            return;
        }
        std::vector<EntryChange*> written;
        for (EntryChange* change : archiveWrites) {
            Archive& archive = archives_.at(change->versionByte.archive);
            const std::byte target{static_cast<unsigned char>(TargetVersionByte)};
            const platform::InPlaceResult result =
                archive.file->WriteInPlace(change->versionByte.offset, {&target, 1});
            if (result.error || !result.obstacle.empty()) {
                giveUp(written);
                if (!result.obstacle.empty()) {
                    Unchange(changing, {PatchResult::Skipped, result.obstacle, {}});
                } else {
                    FailWhole(FailureKind::Write, result.error, archive.path);
                }
                return;
            }
            written.push_back(change);
        }
        for (auto& [index, archive] : archives_) {
            if (!archive.file) {
                continue;
            }
            if (const std::error_code error = archive.file->Flush()) {
                giveUp(written);
                FailWhole(FailureKind::Write, error, archive.path);
                return;
            }
        }
        platform::CommitResult committed = replacement.file->Commit(std::move(file_));
        if (committed.status == platform::CommitStatus::Committed) {
            return;
        }
        giveUp(written);
        switch (committed.status) {
            case platform::CommitStatus::Obstacle:
                Unchange(changing, {PatchResult::Skipped, committed.obstacle, {}});
                return;
            case platform::CommitStatus::ChangedByOthers:
                FailWhole(FailureKind::Changed, committed.error, {}, committed.keptOriginal);
                return;
            case platform::CommitStatus::Failed:
            case platform::CommitStatus::Committed:
                break;
        }
        FailWhole(FailureKind::Write, committed.error, {}, committed.keptOriginal);
    }

    platform::FileSystem& fileSystem_;
    const PathString& path_;
    platform::FileRef ref_;
    const RunOptions& options_;
    RunObserver& observer_;
    RunSummary& totals_;

    std::unique_ptr<platform::OpenFile> file_;
    std::uint64_t size_ = 0;
    std::vector<std::byte> tree_;  // the header and the tree
    VpkDirectory directory_;
    std::map<std::uint16_t, Archive> archives_;
    Archive* appendedTo_ = nullptr;  // the archive converted textures went to
    std::uint64_t unused_ = 0;       // bytes of replaced textures left in the set
    // Converted textures that go after the data the directory file holds.
    std::vector<std::byte> directoryAppend_;

public:
    std::uint64_t Unused() const { return unused_; }
};

}  // namespace

void RunVpk(platform::FileSystem& fileSystem, const PathString& directory,
            const RunOptions& options, RunObserver& observer, RunSummary& totals) {
    RunOneArchive(directory, observer, totals, [&] {
        VpkRun run(fileSystem, directory, options, observer, totals);
        run.Run();
        totals.unusedArchiveBytes += run.Unused();
    });
}

}  // namespace ostrevel
