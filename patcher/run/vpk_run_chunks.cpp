#include <algorithm>
#include <map>
#include <utility>

#include "vpk_chunk_checks.h"
#include "vpk_set_run.h"

namespace ostrevel {
namespace {

// The chunks a run checks, and beside each byte of each the texture whose
// relabel changes it.
struct ChunkWork {
    std::vector<ChunkCheck> checks;
    std::vector<std::vector<EntryChange*>> owners;
    std::vector<bool> toRun;

    bool Pending() const { return std::find(toRun.begin(), toRun.end(), true) != toRun.end(); }
};

std::pair<std::uint32_t, std::uint64_t> Key(const VpkChunkHash* record) {
    return {record->archiveIndex, std::uint64_t{record->offset}};
}

// Takes out of every chunk still to be made the bytes of textures now left
// alone; those chunks are made again.
void DropBytesLeftAlone(ChunkWork& work) {
    for (std::size_t i = 0; i < work.checks.size(); ++i) {
        ChunkCheck& check = work.checks[i];
        std::vector<ChunkByte> kept;
        std::vector<EntryChange*> owners;
        for (std::size_t b = 0; b < check.bytes.size(); ++b) {
            if (work.owners[i][b]->Planned()) {
                kept.push_back(check.bytes[b]);
                owners.push_back(work.owners[i][b]);
            }
        }
        if (kept.size() != check.bytes.size()) {
            work.toRun[i] = !kept.empty() && !check.damaged && !check.readError;
            check.bytes = std::move(kept);
            work.owners[i] = std::move(owners);
        }
    }
}

}  // namespace

// Version 2: the MD5 of every archive chunk that holds a byte a relabel
// changes, checked against the chunk as it was and made for the chunk as it
// will be. A texture one of whose chunks no longer matches its MD5 is left
// alone, and the chunks it shares are made again without its bytes.
void VpkRun::CheckChunks(std::vector<EntryChange>& changes) {
    ChunkWork work;
    CollectChunks(changes, work.checks, work.owners);
    work.toRun.assign(work.checks.size(), true);
    for (std::size_t i = 0; i < work.checks.size(); ++i) {
        const VpkChunkHash& record = *work.checks[i].record;
        if (std::uint64_t{record.offset} + record.count >
            archives_.at(static_cast<std::uint16_t>(record.archiveIndex))->Size()) {
            work.toRun[i] = false;
            for (EntryChange* owner : work.owners[i]) {
                owner->outcome = {PatchResult::Skipped,
                                  "its archive's checksums cover bytes past the end of the archive",
                                  {}};
            }
        }
    }
    while (work.Pending()) {
        std::vector<ChunkCheck> round;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < work.checks.size(); ++i) {
            if (work.toRun[i]) {
                round.push_back(work.checks[i]);
                which.push_back(i);
                work.toRun[i] = false;
            }
        }
        RunChunkChecks(round, Options().workerCount);
        for (std::size_t r = 0; r < round.size(); ++r) {
            work.checks[which[r]] = std::move(round[r]);
            LeaveAloneOnChunk(work.checks[which[r]], work.owners[which[r]]);
        }
        DropBytesLeftAlone(work);
    }
    for (const ChunkCheck& check : work.checks) {
        if (!check.bytes.empty() && !check.damaged && !check.readError) {
            chunkPatches_.push_back(
                {check.record->md5Offset, {check.after.begin(), check.after.end()}});
        }
    }
}

// Every chunk record that covers a byte a planned relabel changes in a
// numbered archive, with those bytes.
void VpkRun::CollectChunks(std::vector<EntryChange>& changes, std::vector<ChunkCheck>& checks,
                           std::vector<std::vector<EntryChange*>>& owners) {
    std::vector<const VpkChunkHash*> records;
    for (const VpkChunkHash& record : directory_.chunkHashes) {
        records.push_back(&record);
    }
    std::sort(records.begin(), records.end(),
              [](const VpkChunkHash* a, const VpkChunkHash* b) { return Key(a) < Key(b); });
    std::map<const VpkChunkHash*, std::size_t> checkOf;
    for (EntryChange& change : changes) {
        if (!change.Relabels()) {
            continue;
        }
        for (const HeaderEdit& edit : change.edits) {
            const FilePlace place = PlaceOf(directory_.entries[change.entry], edit.offset);
            if (place.file == VpkInDirectory) {
                continue;
            }
            const auto after = std::upper_bound(records.begin(), records.end(),
                                                std::pair(place.file, place.offset),
                                                [](const auto& wanted, const VpkChunkHash* record) {
                                                    return wanted < Key(record);
                                                });
            for (auto at = after; at != records.begin();) {
                const VpkChunkHash* record = *--at;
                if (record->archiveIndex != place.file ||
                    std::uint64_t{record->offset} + record->count <= place.offset) {
                    break;
                }
                const auto [found, added] = checkOf.try_emplace(record, checks.size());
                if (added) {
                    ChunkCheck check;
                    check.record = record;
                    check.archive = &archives_.at(static_cast<std::uint16_t>(place.file))->File();
                    checks.push_back(std::move(check));
                    owners.emplace_back();
                }
                checks[found->second].bytes.push_back({place.offset, edit.before, edit.after});
                owners[found->second].push_back(&change);
            }
        }
    }
}

// A chunk that could not be read, or whose MD5 its bytes no longer match:
// the textures with bytes in it are left alone, with why.
void VpkRun::LeaveAloneOnChunk(const ChunkCheck& check, const std::vector<EntryChange*>& owners) {
    for (EntryChange* owner : owners) {
        if (!owner->Planned()) {
            continue;
        }
        if (check.readError) {
            owner->outcome = {
                PatchResult::Failed,
                {},
                {FailureKind::Read,
                 archives_.at(static_cast<std::uint16_t>(check.record->archiveIndex))->Path(),
                 check.readError}};
        } else if (check.damaged) {
            owner->outcome = DamagedEntry("MD5 of its archive chunk");
        }
    }
}

}  // namespace ostrevel
