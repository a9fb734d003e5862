#include <algorithm>

#include "archive_run.h"
#include "memory_target.h"
#include "patcher/vpk/md5.h"
#include "patcher/vpk/vpk_checksums.h"
#include "patcher/vpk/vpk_records.h"
#include "patcher/vtf/byte_copier.h"
#include "patcher/vtf/vtf_conversion.h"
#include "vpk_run.h"
#include "vpk_set_run.h"

namespace ostrevel {
namespace {

constexpr std::uint64_t MaxVpkOffset = 0xFFFFFFFFU;
constexpr std::size_t ReadBackBlock = 1 << 20;

struct Checksums {
    std::uint32_t crc = 0;
    Md5Digest md5{};
    std::error_code error;
};

// The checksums of what is now on the disk, read back a block at a time.
Checksums ReadBack(platform::OpenFile& file, std::uint64_t from, std::uint64_t size, bool md5) {
    Checksums sums;
    Md5 hash;
    std::vector<std::byte> block(
        static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, ReadBackBlock)));
    for (std::uint64_t at = 0; at < size;) {
        const std::span<std::byte> piece = std::span(block).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at)));
        if (const std::error_code error = ReadFully(file, from + at, piece)) {
            sums.error = error;
            return sums;
        }
        sums.crc = VpkCrcOf(piece, sums.crc);
        if (md5) {
            hash.Add(piece);
        }
        at += piece.size();
    }
    if (md5) {
        sums.md5 = hash.Finish();
    }
    return sums;
}

}  // namespace

// What the run writes, in this order: converted textures after what the
// last archive holds; the version bytes that live in numbered archives; all
// of it flushed; the directory file written anew; every file of the set
// checked once more; the directory swapped in. Anything short of the swap
// puts back what was written. A dry run goes as far as what it can meet
// without writing: the conversions (into nothing) and the size limits.
void VpkRun::Write(std::vector<EntryChange>& changes) {
    const std::unique_ptr<platform::ReplacementFile> replacement = StartReplacement(changes);
    if (!AnyPlanned(changes) || (Writing() && !replacement)) {
        return;
    }
    ArchiveWrites writes = MakeWrites();
    switch (ConvertAll(changes, writes)) {
        case Converted::Stopped:
            Unplan(changes, {PatchResult::NotStarted, {}, {}});
            return;
        case Converted::Failed:
            return;
        case Converted::Done:
            break;
    }
    if (!AnyPlanned(changes)) {
        return;
    }
    const VpkDirectoryEdit edit = EditFor(changes);
    if (!WithinSizeLimits(changes, edit)) {
        return;
    }
    if (Writing()) {
        if (!WriteArchiveEdits(changes, writes)) {
            return;
        }
        for (HeldFile* file : writes.Files()) {
            if (const std::error_code error = file->File().Flush()) {
                WriteFailed(changes, {FailureKind::Write, file->Path(), error});
                return;
            }
        }
        const VpkRewriteResult rewritten = RewriteVpkDirectory(
            directory_, tree_, Container().File(), Container().Size(), edit, *replacement);
        if (!rewritten.Done()) {
            WriteFailed(changes,
                        {rewritten.readError ? FailureKind::Read : FailureKind::Write, Path(),
                         rewritten.readError ? rewritten.readError : rewritten.writeError});
            return;
        }
        if (!StillAsLeft(writes, changes) || !Commit(*replacement, changes)) {
            return;
        }
        writes.Commit();
    }
    for (const EntryChange& change : changes) {
        if (change.Converts()) {
            unused_ += directory_.entries[change.entry].Size();
        }
    }
}

VpkRun::Converted VpkRun::ConvertAll(std::vector<EntryChange>& changes, ArchiveWrites& writes) {
    for (EntryChange& change : changes) {
        if (!change.Converts()) {
            continue;
        }
        // Between two textures: what was added so far goes back with `writes`.
        if (StopRequested()) {
            return Converted::Stopped;
        }
        if (const Converted one = ConvertOne(change, writes); one != Converted::Done) {
            if (one == Converted::Failed) {
                Unplan(changes, {PatchResult::NotStarted, {}, {}});
            }
            return one;
        }
    }
    return Converted::Done;
}

// One texture converted after what the target holds, as the loose file's
// conversion writes it, and read back for its checksums. A texture whose data
// turns out damaged half-way is cut off again and skipped; a write that
// fails ends the archive's change.
VpkRun::Converted VpkRun::ConvertOne(EntryChange& change, ArchiveWrites& writes) {
    const VpkEntry& entry = directory_.entries[change.entry];
    const ConversionPlan& plan = *change.plan;
    const bool intoDirectory = *appendTo_ == VpkInDirectory;
    HeldFile* archive = intoDirectory ? nullptr : archives_.at(*appendTo_).get();
    const PathString& written = intoDirectory ? Path() : archive->Path();
    const std::uint64_t dataSize = directory_.version == 2
                                       ? directory_.fileDataSize
                                       : Container().Size() - directory_.InDirectoryDataOffset();
    if (!intoDirectory && !appendEnd_) {
        appendEnd_ = archive->Size();
    }
    const std::uint64_t offset = intoDirectory ? dataSize + scratchSize_ : *appendEnd_;
    if (plan.targetSize > MaxVpkOffset || offset > MaxVpkOffset - plan.targetSize) {
        change.outcome = {
            PatchResult::Skipped, "its converted form would not fit in a VPK archive", {}};
        return Converted::Done;
    }
    // The limit is judged on the file the bytes go to, as they will be.
    const std::uint64_t end = (intoDirectory ? scratchSize_ : offset) + plan.targetSize;
    if (const std::error_code tooLarge = Files().SizeLimitError(end)) {
        FailWhole({FailureKind::Write, written, tooLarge});
        return Converted::Failed;
    }
    DiscardedFile discarded;
    std::unique_ptr<platform::ReplacementFile> target;
    if (Writing()) {
        if (intoDirectory) {
            if (!scratch_) {
                platform::OpenResult scratch = Files().CreateScratchFile(Container().Ref());
                if (!scratch.file) {
                    FailWhole({FailureKind::Write, Path(), scratch.error});
                    return Converted::Failed;
                }
                scratch_ = std::move(scratch.file);
            }
            target = std::make_unique<OffsetTarget>(*scratch_, scratchSize_);
        } else {
            ArchiveWrites::Appending appending = writes.Append(*archive);
            if (!appending.target) {
                FailWhole({KindOfWriteError(appending.error), written, appending.error});
                return Converted::Failed;
            }
            target = std::move(appending.target);
        }
    }
    EntryFile source = BytesOf(entry);
    const ConversionResult result = WriteConversion(
        plan, source, target ? *target : static_cast<platform::ReplacementFile&>(discarded));
    if (!result.Done()) {
        if (Writing()) {
            // What it wrote is cut off again: the bytes are the run's own.
            const std::error_code cut =
                intoDirectory ? scratch_->Truncate(scratchSize_) : writes.CutBack(*archive, offset);
            if (cut) {
                FailWhole({KindOfWriteError(cut), written, cut});
                return Converted::Failed;
            }
        }
        if (result.status == ConversionResult::Status::WriteFailed) {
            FailWhole({KindOfWriteError(result.error), written, result.error});
            return Converted::Failed;
        }
        change.outcome = ConversionOutcome(result, Path(), entry.path, written);
        return Converted::Done;
    }
    ConvertedEntry& placed = converted_[change.entry];
    placed = {*appendTo_,
              static_cast<std::uint32_t>(offset),
              static_cast<std::uint32_t>(plan.targetSize),
              0,
              {}};
    if (Writing()) {
        const Checksums sums = ReadBack(intoDirectory ? *scratch_ : archive->File(),
                                        intoDirectory ? scratchSize_ : offset, plan.targetSize,
                                        directory_.version == 2 && !intoDirectory);
        if (sums.error) {
            FailWhole({FailureKind::Read, written, sums.error});
            return Converted::Failed;
        }
        placed.crc = sums.crc;
        placed.md5 = sums.md5;
    }
    if (intoDirectory) {
        scratchSize_ += plan.targetSize;
    } else {
        *appendEnd_ += plan.targetSize;
    }
    return Converted::Done;
}

// The relabels whose bytes live in numbered archives, each written in one
// piece: a run killed meanwhile leaves each texture whole, before or after.
bool VpkRun::WriteArchiveEdits(std::vector<EntryChange>& changes, ArchiveWrites& writes) {
    for (EntryChange& change : changes) {
        if (!change.Relabels() || change.unfinished) {
            continue;
        }
        const VpkEntry& entry = directory_.entries[change.entry];
        std::vector<ByteEdit> inArchive;
        for (const ByteEdit& edit : change.edits) {
            if (PlaceOf(entry, edit.offset).file != VpkInDirectory) {
                inArchive.push_back(edit);
            }
        }
        if (inArchive.empty()) {
            continue;
        }
        std::sort(inArchive.begin(), inArchive.end(),
                  [](const ByteEdit& a, const ByteEdit& b) { return a.offset < b.offset; });
        const std::uint64_t first = inArchive.front().offset;
        const std::uint64_t last = inArchive.back().offset;
        const FilePlace place = PlaceOf(entry, first);
        HeldFile& archive = *archives_.at(static_cast<std::uint16_t>(place.file));
        std::vector<std::byte> bytes(static_cast<std::size_t>(last - first + 1));
        if (const std::error_code error = ReadFully(archive.File(), place.offset, bytes)) {
            WriteFailed(changes, {FailureKind::Read, archive.Path(), error});
            return false;
        }
        for (const ByteEdit& edit : inArchive) {
            std::byte& byte = bytes[static_cast<std::size_t>(edit.offset - first)];
            if (byte != edit.from) {
                // Not what was judged: written by another program since.
                WriteFailed(changes, {FailureKind::Changed, archive.Path(),
                                      platform::Reason::ModifiedDuringChange});
                return false;
            }
            byte = edit.to;
        }
        const ArchiveWrites::Written written = writes.Edit(archive, place.offset, bytes);
        if (!written.obstacle.empty() || written.error) {
            // The obstacle was looked for before: it came since.
            const std::error_code error =
                written.error ? written.error : platform::Reason::AttributesChanged;
            WriteFailed(changes, {KindOfWriteError(error), archive.Path(), error});
            return false;
        }
    }
    return true;
}

VpkDirectoryEdit VpkRun::EditFor(const std::vector<EntryChange>& changes) const {
    VpkDirectoryEdit edit;
    for (const EntryChange& change : changes) {
        if (!change.Planned()) {
            continue;
        }
        const VpkEntry& entry = directory_.entries[change.entry];
        if (change.plan) {
            // The entry anew, its preload bytes gone: all its bytes are
            // where the conversion put them.
            const ConvertedEntry& placed = converted_.at(change.entry);
            edit.tree.push_back(
                VpkRecordSplice(entry, placed.crc, placed.archive, placed.offset, placed.size));
            if (directory_.version == 2 && placed.archive != VpkInDirectory) {
                const auto record =
                    VpkChunkHashRecord(placed.archive, placed.offset, placed.size, placed.md5);
                edit.addedChunkHashes.insert(edit.addedChunkHashes.end(), record.begin(),
                                             record.end());
            }
            continue;
        }
        edit.tree.push_back(
            VpkCrcSplice(entry, CrcAfterEdits(entry.crc, entry.Size(), change.edits)));
        if (change.unfinished) {
            continue;  // its bytes are changed already
        }
        for (const ByteEdit& byte : change.edits) {
            const FilePlace place = PlaceOf(entry, byte.offset);
            if (place.file != VpkInDirectory) {
                continue;  // written in place
            }
            if (place.offset < directory_.InDirectoryDataOffset()) {
                edit.tree.push_back(VpkPreloadSplice(entry, byte.offset, {&byte.to, 1}));
            } else {
                edit.patches.push_back({place.offset, {byte.to}});
            }
        }
    }
    edit.patches.insert(edit.patches.end(), chunkPatches_.begin(), chunkPatches_.end());
    if (appendTo_ == VpkInDirectory) {
        edit.appended = scratch_.get();
        edit.appendedSize = scratchSize_;
    }
    return edit;
}

// The file-size limit, judged on what will be written: the directory file as
// it will be, and the place of every byte written in place.
bool VpkRun::WithinSizeLimits(std::vector<EntryChange>& changes, const VpkDirectoryEdit& edit) {
    if (const std::error_code tooLarge =
            Files().SizeLimitError(RewrittenVpkSize(Container().Size(), edit))) {
        WriteFailed(changes, {FailureKind::Write, Path(), tooLarge});
        return false;
    }
    for (const EntryChange& change : changes) {
        if (!change.Relabels() || change.unfinished) {
            continue;
        }
        for (const ByteEdit& byte : change.edits) {
            const FilePlace place = PlaceOf(directory_.entries[change.entry], byte.offset);
            if (place.file == VpkInDirectory) {
                continue;
            }
            if (const std::error_code tooLarge = Files().SizeLimitError(place.offset + 1)) {
                WriteFailed(changes, {FailureKind::Write,
                                      archives_.at(static_cast<std::uint16_t>(place.file))->Path(),
                                      tooLarge});
                return false;
            }
        }
    }
    return true;
}

void RunVpk(platform::FileSystem& fileSystem, const PathString& directory,
            const RunOptions& options, RunObserver& observer, RunSummary& totals, bool named) {
    VpkRun run(fileSystem, directory, options, observer, totals, named, RoleOfVpk(directory));
    run.Run();
    totals.unusedArchiveBytes += run.Unused();
}

}  // namespace ostrevel
