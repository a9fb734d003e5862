#include "folder_run.h"

#include "bsp_run.h"
#include "vpk_run.h"
#include "vtf_name.h"

namespace ostrevel {

SearchOptions SearchOptionsFor(const RunOptions& options, RunObserver& observer) {
    SearchOptions search;
    search.matches = options.archives ? MatchesTextureOrArchiveMask : MatchesVtfMask;
    search.stopRequested = [&observer] { return observer.StopRequested(); };
    return search;
}

PatchOptions PatchOptionsFor(const RunOptions& options, RunObserver& observer) {
    PatchOptions patch;
    patch.mode = options.mode;
    patch.lowerNewerFormats = options.lowerNewerFormats;
    patch.stopRequested = [&observer] { return observer.StopRequested(); };
    return patch;
}

bool IsArchive(const RunOptions& options, PathView path) {
    return options.archives && MatchesArchiveMask(path);
}

void RunArchive(platform::FileSystem& fileSystem, const PathString& archive,
                const RunOptions& options, RunObserver& observer, RunSummary& totals) {
    if (MatchesBspMask(archive)) {
        RunBsp(fileSystem, archive, options, observer, totals);
    } else {
        RunVpk(fileSystem, archive, options, observer, totals);
    }
}

void ReportFolder(const SearchItem& folder, RunObserver& observer, RunSummary& totals) {
    ++totals.unreadableFolders;
    observer.OnFailed({FailureKind::Folder, folder.file.path, folder.error});
}

void ReportFile(const PathString& path, const PatchOutcome& outcome, RunObserver& observer,
                RunSummary& totals) {
    switch (outcome.result) {
        case PatchResult::NotStarted:
        case PatchResult::Deferred:
            return;
        case PatchResult::Failed:
            ++totals.failed;
            observer.OnFailed(outcome.failure);
            break;
        case PatchResult::Hexed:
            ++totals.HexedCount;
            observer.OnHexed(path);
            break;
        case PatchResult::Skipped:
            ++totals.skipped;
            observer.OnSkipped(path, outcome.skipReason);
            break;
        case PatchResult::Unchanged:
            break;
    }
    ++totals.checked;
    observer.OnChecked(totals);
}

void RunFolder(platform::FileSystem& fileSystem, PathView folder, const RunOptions& options,
               RunObserver& observer, RunSummary& totals) {
    FolderSearch search(fileSystem, folder, SearchOptionsFor(options, observer));
    const PatchOptions patchOptions = PatchOptionsFor(options, observer);
    SearchItem item;
    while (!observer.StopRequested() && search.Next(item)) {
        switch (item.kind) {
            case SearchItem::Kind::UnreadableFolder:
                ReportFolder(item, observer, totals);
                break;
            case SearchItem::Kind::File:
                if (IsArchive(options, item.file.path)) {
                    RunArchive(fileSystem, item.file.path, options, observer, totals);
                    break;
                }
                ReportFile(item.file.path, HexFile(fileSystem, item.file, patchOptions), observer,
                           totals);
                break;
        }
    }
}

}  // namespace ostrevel
