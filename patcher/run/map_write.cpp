#include <algorithm>

#include "map_run.h"
#include "map_set_run.h"
#include "memory_target.h"
#include "patcher/bsp/zip_records.h"
#include "patcher/vtf/byte_copier.h"

namespace ostrevel {
namespace {

// The new map's bytes, each write first measured against the file-size
// limit: the real run and the dry run meet it at the same byte.
class SizeLimited final : public platform::ReplacementFile {
public:
    SizeLimited(platform::FileSystem& fileSystem, platform::ReplacementFile& target)
        : fileSystem_(fileSystem), target_(target) {}
    platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        if (const std::error_code tooLarge = fileSystem_.SizeLimitError(offset + data.size())) {
            return {0, tooLarge};
        }
        return target_.WriteAt(offset, data);
    }
    platform::CommitResult Commit(std::unique_ptr<platform::OpenFile>) override { return {}; }

private:
    platform::FileSystem& fileSystem_;
    platform::ReplacementFile& target_;
};

}  // namespace

// The map written anew and swapped in whole. With a texture to write anew,
// the pakfile is written anew too; should none turn out to need it once
// decoded, the map is written again with the stored textures' relabels alone,
// so that it does not grow for nothing.
void MapRun::Write(std::vector<EntryChange>& changes) {
    bool anew = std::any_of(changes.begin(), changes.end(),
                            [this](const EntryChange& change) { return WrittenAnew(change); });
    for (;;) {
        if (!AnyPlanned(changes)) {
            return;
        }
        const std::unique_ptr<platform::ReplacementFile> replacement = StartReplacement(changes);
        if (!AnyPlanned(changes) || (Writing() && !replacement)) {
            return;
        }
        DiscardedFile discarded;
        SizeLimited target(Files(), replacement ? *replacement : discarded);
        const MapWritten written =
            anew ? WriteWithNewPakfile(changes, target) : WritePatched(changes, target);
        switch (written) {
            case MapWritten::Failed:
                return;
            case MapWritten::Stopped:
                Unplan(changes, {PatchResult::NotStarted, {}, {}});
                return;
            case MapWritten::NothingAnew:
                anew = false;
                continue;
            case MapWritten::Done:
                break;
        }
        if (Writing()) {
            Commit(*replacement, changes);
        }
        return;
    }
}

std::vector<BytePatch> MapRun::RelabelPatches(const std::vector<EntryChange>& changes) const {
    std::vector<BytePatch> patches;
    for (const EntryChange& change : changes) {
        if (!change.Relabels() || compressed_[change.entry]) {
            continue;
        }
        const ZipEntry& entry = zip_.entries[change.entry];
        const PakEntryPlace& place = places_[change.entry];
        for (const ByteEdit& edit : change.edits) {
            patches.push_back({place.data + edit.offset, {edit.to}});
        }
        std::vector<std::byte> crc(4);
        const std::uint32_t lowered = CrcAfterEdits(entry.crc, entry.size, change.edits);
        for (std::size_t i = 0; i < 4; ++i) {
            crc[i] = static_cast<std::byte>(lowered >> (8 * i));
        }
        patches.push_back({place.start + ZipLocalCrcOffset, crc});
        patches.push_back({pakStart_ + entry.centralOffset + ZipCentralCrcOffset, crc});
    }
    return patches;
}

// Only stored textures relabelled: the map as it is, their bytes and CRCs
// changed where they lie.
MapWritten MapRun::WritePatched(std::vector<EntryChange>& changes,
                                platform::ReplacementFile& target) {
    const CopyResult copied =
        CopyPatched(Container().File(), Container().Size(), RelabelPatches(changes), target);
    if (!copied.Done()) {
        WriteFailed(changes, {copied.readError ? FailureKind::Read : FailureKind::Write, Path(),
                              copied.readError ? copied.readError : copied.writeError});
        return MapWritten::Failed;
    }
    return MapWritten::Done;
}

bool MapRun::PakfileIsLast() const {
    for (std::size_t i = 0; i < BspLumpCount; ++i) {
        const BspLump& lump = map_.lumps[i];
        if (i != BspPakfileLump && lump.length != 0 &&
            std::uint64_t{lump.offset} + lump.length > pakStart_) {
            return false;
        }
    }
    // Nothing follows it but the padding that aligns lumps.
    return Container().Size() - pakEnd_ < 4;
}

}  // namespace ostrevel
