/*
 * Reads a VPK's directory, judges its texture entries and settles, before anything is written,
 * which changes can be made and where. ReadDirectory comes first, as it fills the tree, the
 * entries and the list of textures that the rest works from. Judge then looks at one entry at a
 * time, opening numbered archives through Archive, which keeps them for later steps. Check takes
 * all the changes together and turns those that cannot be made into skips or failures. PlaceOf
 * ties it together by mapping a position in an entry to the file that holds it.
 */
#include "vpk_run.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "archive_run.h"
#include "patcher/vtf/byte_copier.h"
#include "vpk_chunk_checks.h"
#include "vpk_set_run.h"

namespace ostrevel {

// False means that the archive goes no further, and that the reason has already been reported.
bool VpkRun::ReadDirectory() {
    platform::OpenFile& file = Container().File();
    const std::uint64_t size = Container().Size();
    std::array<std::byte, VpkHeaderSizeV2> start{};
    // Cut to the file's size, so that a file shorter than the largest header is judged by
    // ReadVpkHeader instead of failing as a read.
    const std::span<std::byte> header = std::span(start).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, start.size())));
    if (const std::error_code error = ReadFully(file, 0, header)) {
        FailWhole({FailureKind::Read, Path(), error});
        return false;
    }
    const VpkHeaderRead read = ReadVpkHeader(header, size);
    if (!read.facts) {
        // An empty problem stands for a file that is no VPK at all and is left alone; one with a
        // text is skipped, and called damaged unless it is merely unsupported.
        if (read.problem.empty()) {
            LeaveWhole("not a VPK archive");
        } else {
            SkipWhole(read.unsupported ? read.problem : "damaged VPK: " + read.problem);
        }
        return false;
    }
    // Read again from the file's start, header included, so that offsets in the directory file
    // index straight into `tree_`.
    tree_.resize(static_cast<std::size_t>(read.facts->treeEnd));
    if (const std::error_code error = ReadFully(file, 0, tree_)) {
        FailWhole({FailureKind::Read, Path(), error});
        return false;
    }
    VpkParse parsed = ParseVpkDirectory(tree_, size);
    if (!parsed.directory) {
        SkipWhole("damaged VPK: " + parsed.problem);
        return false;
    }
    directory_ = std::move(*parsed.directory);
    // Tested before the checksum records are read, as a signed VPK is left as it is whatever they
    // hold.
    if (directory_.signatureSize != 0) {
        SkipWhole("the VPK is signed, and any change would invalidate its signature");
        return false;
    }
    if (directory_.version == 2 && !ReadChunkHashes()) {
        return false;
    }
    for (std::size_t i = 0; i < directory_.entries.size(); ++i) {
        if (IsTextureEntry(directory_.entries[i].path)) {
            // Indexes into the entries, so the order of the entries must not change from here on.
            textures_.push_back(i);
        }
    }
    return true;
}

// Needs `directory_` in place, as the position and size of the records come from it.
bool VpkRun::ReadChunkHashes() {
    std::vector<std::byte> hashes(directory_.chunkHashesSize);
    if (const std::error_code error =
            ReadFully(Container().File(), directory_.ChunkHashesOffset(), hashes)) {
        FailWhole({FailureKind::Read, Path(), error});
        return false;
    }
    if (std::string problem = ParseVpkChunkHashes(directory_, hashes); !problem.empty()) {
        SkipWhole("damaged VPK: " + problem);
        return false;
    }
    return true;
}

// Opens an archive the first time it is asked for. The empty slot is made before the opening, so
// an archive that could not be had is remembered as null: later calls return null without trying
// or reporting again. The map keeps ownership of the file.
HeldFile* VpkRun::Archive(std::uint16_t index) {
    const auto [found, added] = archives_.try_emplace(index);
    if (!added) {
        return found->second.get();
    }
    if (role_ != VpkRole::DirectoryOfSet) {
        // Told once, as every entry it concerns would say the same.
        SkipWhole("its entries name numbered archives, which only a VPK named NAME_dir.vpk has");
        return nullptr;
    }
    HeldFile::Opening opened =
        HeldFile::Open(Files(), NumberedArchivePath(Path(), index), Writing());
    if (opened.notRegular) {
        ReportOf(NumberedArchivePath(Path(), index),
                 {PatchResult::Skipped, "an archive of the VPK that is not a regular file", {}});
        return nullptr;
    }
    if (!opened.file) {
        FailWhole(std::move(opened.failure));
        return nullptr;
    }
    found->second = std::move(opened.file);
    return found->second.get();
}

// Empty when the archive may be written in place. Otherwise the text is one that reads on after
// the archive's name, as LeaveUnchangeable uses it.
std::string VpkRun::InPlaceObstacle(HeldFile& archive) {
    std::string obstacle = archive.ChangeObstacle(HeldFile::Change::InPlace);
    if (obstacle.empty()) {
        // What a write would strip and this user could not put back.
        if (std::string stripped = archive.File().InPlaceObstacle(); !stripped.empty()) {
            obstacle = "cannot be written: " + stripped;
        }
    }
    return obstacle;
}

// An entry's bytes are its preload bytes, kept in the tree, followed by its data elsewhere. With
// 16 preload bytes and an archive offset of 1000, position 10 is in the directory file at the
// preload offset plus 10, and position 80 is at 80 - 16 + 1000 = 1064 in the archive.
FilePlace VpkRun::PlaceOf(const VpkEntry& entry, std::uint64_t position) const {
    if (position < entry.preloadSize) {
        return {VpkInDirectory, entry.preloadOffset + position};
    }
    const std::uint64_t inData = position - entry.preloadSize + entry.archiveOffset;
    if (entry.InDirectory()) {
        return {VpkInDirectory, directory_.InDirectoryDataOffset() + inData};
    }
    return {entry.archiveIndex, inData};
}

// Two half-open ranges for each entry, one for the preload bytes and one for the data, each with
// the entry's index. Either is empty when the entry has no such bytes.
std::vector<EntrySpan> VpkRun::Spans() const {
    std::vector<EntrySpan> spans;
    spans.reserve(directory_.entries.size() * 2);
    for (std::size_t i = 0; i < directory_.entries.size(); ++i) {
        const VpkEntry& entry = directory_.entries[i];
        spans.push_back(
            {VpkInDirectory, entry.preloadOffset, entry.preloadOffset + entry.preloadSize, i});
        // The first position past the preload bytes is where the data starts.
        const FilePlace data = PlaceOf(entry, entry.preloadSize);
        spans.push_back({data.file, data.offset, data.offset + entry.archiveLength, i});
    }
    return spans;
}

// A view into `tree_`, valid only while that buffer is not resized.
std::span<const std::byte> VpkRun::Preload(const VpkEntry& entry) const {
    return std::span<const std::byte>(tree_).subspan(static_cast<std::size_t>(entry.preloadOffset),
                                                     entry.preloadSize);
}

// For an entry with data in a numbered archive, Archive must have returned a file before: the map
// is read here without opening anything. An entry with no data outside its preload bytes needs no
// archive and takes the directory file.
EntryFile VpkRun::BytesOf(const VpkEntry& entry) {
    if (!entry.InDirectory() && entry.archiveLength > 0) {
        return {Preload(entry), archives_.at(entry.archiveIndex)->File(), entry.archiveOffset,
                entry.archiveLength};
    }
    return {Preload(entry), Container().File(),
            directory_.InDirectoryDataOffset() + entry.archiveOffset, entry.archiveLength};
}

EntryChange VpkRun::Judge(std::size_t index) {
    const VpkEntry& entry = directory_.entries[index];
    // The same condition as in BytesOf, so the archive that it will look up is open by then.
    if (!entry.InDirectory() && entry.archiveLength > 0) {
        const HeldFile* archive = Archive(entry.archiveIndex);
        if (archive == nullptr) {
            // The archive's own failure is told once, for all its textures.
            return {index, {PatchResult::NotStarted, {}, {}}, {}, {}, false};
        }
        // Added in 64 bits so that the sum cannot wrap. Offset 900 and length 200 reach 1100, past
        // an archive of 1000 bytes; data that ends exactly at its end is accepted.
        if (std::uint64_t{entry.archiveOffset} + entry.archiveLength > archive->Size()) {
            return {index,
                    {PatchResult::Skipped, "its data goes past the end of its archive", {}},
                    {},
                    {},
                    false};
        }
    }
    EntryFile bytes = BytesOf(entry);
    std::array<std::byte, MaxHeaderPrefix> prefix{};
    EntryChange change =
        JudgeEntry(index, bytes, entry.Size(), Options(), Path(), entry.path, prefix);
    // Only a version byte in a numbered archive is written before the
    // directory that says so: only there can a killed run have left one.
    if (change.outcome.result != PatchResult::Unchanged ||
        PlaceOf(entry, VersionByteOffset).file == VpkInDirectory) {
        return change;
    }
    // An entry may be shorter than the prefix buffer, and only the bytes it really has may take
    // part in the search.
    const auto read =
        static_cast<std::size_t>(std::min<std::uint64_t>(prefix.size(), entry.Size()));
    EarlierChange earlier =
        FindUnfinished(bytes, std::span(prefix).first(read), entry.Size(), entry.crc);
    if (earlier.readError) {
        change.outcome = {
            PatchResult::Failed,
            {},
            FileFailure::InArchive(FailureKind::Read, Path(), entry.path, earlier.readError)};
    } else if (!earlier.edits.empty()) {
        change.edits = std::move(earlier.edits);
        // MarkRewrites and LeaveUnchangeable pass over a change with this mark, so it is neither
        // moved to a rewrite nor held up by an in-place obstacle.
        change.unfinished = true;
        change.outcome = {PatchResult::Hexed, {}, {}};
    }
    return change;
}

void VpkRun::Check(std::vector<EntryChange>& changes) {
    // The order matters. Entries that share bytes are dealt with first, rewrites are marked before
    // the steps that treat in-place changes and conversions apart, and the chunks come last, when
    // the earlier steps have settled the outcomes and the place for appended data.
    LeaveSharedBytes(changes, Spans(), "its bytes are also those of another entry of the VPK",
                     [this](const EntryChange& change, const HeaderEdit& edit) {
                         return PlaceOf(directory_.entries[change.entry], edit.offset);
                     });
    MarkRewrites(changes);
    LeaveUnchangeable(changes);
    CheckConversionSources(changes);
    ChooseAppendTarget(changes);
    if (directory_.version == 2) {
        CheckChunks(changes);
    }
}

// A relabel is written where its bytes lie only where one write does it and
// a killed run can be told from damage afterwards (EarlierLowerings): its
// version byte and flags, all in a numbered archive, or anything in the
// directory file, which is swapped in whole. The rest (edits split between
// the directory's preload bytes and an archive, a resource table in an
// archive) is written anew after the last archive, as a conversion is.
void VpkRun::MarkRewrites(std::vector<EntryChange>& changes) const {
    for (EntryChange& change : changes) {
        if (!change.Relabels() || change.unfinished) {
            continue;
        }
        const VpkEntry& entry = directory_.entries[change.entry];
        bool inArchive = false;
        bool inDirectory = false;
        bool table = false;
        // The conditional on the left of the assignment picks which of the two flags is set; an
        // edit sets one of them.
        for (const HeaderEdit& edit : change.edits) {
            (PlaceOf(entry, edit.offset).file == VpkInDirectory ? inDirectory : inArchive) = true;
            table = table || edit.offset >= ResourceTableOffset;
        }
        // A version byte among the preload bytes with flags in an archive sets both flags and
        // means a rewrite. Edits that all lie in the directory file do not, even in the resource
        // table.
        change.rewrite = inArchive && (inDirectory || table);
    }
}

// A numbered archive is written in place: only where the rule of loose files
// allows it.
void VpkRun::LeaveUnchangeable(std::vector<EntryChange>& changes) {
    for (EntryChange& change : changes) {
        if (!change.Relabels() || change.unfinished) {
            continue;
        }
        const VpkEntry& entry = directory_.entries[change.entry];
        for (const HeaderEdit& edit : change.edits) {
            const FilePlace place = PlaceOf(entry, edit.offset);
            if (place.file == VpkInDirectory) {
                continue;
            }
            // An edit in an archive comes from an entry that Judge could read, so its archive is
            // already open here.
            HeldFile& archive = *archives_.at(static_cast<std::uint16_t>(place.file));
            if (const std::string obstacle = InPlaceObstacle(archive); !obstacle.empty()) {
                change.outcome = {PatchResult::Skipped,
                                  "its archive \"" + ToUtf8(archive.Path()) + "\" " + obstacle,
                                  {}};
                // The outcome is that of the whole texture, so one edit that cannot be written is
                // enough.
                break;
            }
        }
    }
}

// A texture written anew gets a checksum of its new bytes: only from bytes
// that still match the one they have.
void VpkRun::CheckConversionSources(std::vector<EntryChange>& changes) {
    for (EntryChange& change : changes) {
        if (!change.Converts()) {
            continue;
        }
        const VpkEntry& entry = directory_.entries[change.entry];
        EntryFile bytes = BytesOf(entry);
        // Covers the whole entry, preload bytes and data together, as the CRC in the directory
        // does.
        const CrcRead read = CrcOf(bytes, entry.Size());
        if (read.error) {
            change.outcome = {
                PatchResult::Failed,
                {},
                FileFailure::InArchive(FailureKind::Read, Path(), entry.path, read.error)};
        } else if (read.crc != entry.crc) {
            // Without this, damaged bytes would get a fresh checksum that matches them, and the
            // damage could no longer be noticed.
            change.outcome = DamagedEntry("CRC");
        }
    }
}

// Converted textures go after what the set's last numbered archive holds (the
// highest that any entry names and that the rule of loose files lets the run
// change); a VPK without numbered archives takes them after its own data.
void VpkRun::ChooseAppendTarget(std::vector<EntryChange>& changes) {
    // Without a conversion `appendTo_` stays unset, and no archive is opened just to find a place.
    if (std::none_of(changes.begin(), changes.end(),
                     [](const EntryChange& change) { return change.Converts(); })) {
        return;
    }
    // Sorted and without duplicates, so walking it backwards starts at the highest number.
    std::set<std::uint16_t> named;
    // Every entry counts, not only textures, as the last archive of the set may hold none.
    for (const VpkEntry& entry : directory_.entries) {
        if (!entry.InDirectory()) {
            named.insert(entry.archiveIndex);
        }
    }
    if (named.empty() || role_ != VpkRole::DirectoryOfSet) {
        appendTo_ = VpkInDirectory;
        return;
    }
    std::string obstacle;
    // Stops at the first archive that will do: with 0, 1 and 5 named and 5 not writable, 1 is
    // taken. Archive may open files here that no texture needed.
    for (auto index = named.rbegin(); index != named.rend() && !appendTo_; ++index) {
        HeldFile* archive = Archive(*index);
        if (archive == nullptr) {
            continue;
        }
        obstacle = InPlaceObstacle(*archive);
        if (obstacle.empty()) {
            appendTo_ = *index;
        }
    }
    if (appendTo_) {
        return;
    }
    // Only changes that need the appended space are given up; the others keep their outcome.
    for (EntryChange& change : changes) {
        if (change.Converts()) {
            change.outcome = {PatchResult::Skipped,
                              "no archive of the VPK can take its converted form" +
                                  (obstacle.empty() ? std::string() : ": the last " + obstacle),
                              {}};
        }
    }
}

}  // namespace ostrevel
