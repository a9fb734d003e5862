#include "folder_run.h"

namespace ostrevel {

SearchOptions SearchOptionsFor(const RunOptions& options) {
    return SearchOptions{options.mode == PatchMode::Write};
}

void ReportUnreadableFolder(const PathString& path, RunObserver& observer, RunSummary& totals) {
    ++totals.unreadableFolders;
    observer.OnFolderFailed(EFolderError(path));
}

void ReportFile(const PathString& path, const FileOutcome& outcome, RunObserver& observer,
                RunSummary& totals) {
    ++totals.checked;
    if (outcome.Failed()) {
        ++totals.failed;
        observer.OnFailed(outcome.Error());
    } else if (outcome.patch.result == PatchResult::Lowered) {
        ++totals.HexedCount;
        observer.OnHexed(path);
    } else if (outcome.patch.result == PatchResult::Skipped) {
        ++totals.skipped;
        observer.OnSkipped(path, outcome.patch.skipReason);
    }
    observer.OnChecked(totals);
}

void RunFolder(platform::FileSystem& fileSystem, PathView folder, const RunOptions& options,
               RunObserver& observer, RunSummary& totals) {
    FolderSearch search(fileSystem, folder, SearchOptionsFor(options));
    SearchItem item;
    while (!observer.StopRequested() && search.Next(item)) {
        const PathString& path = item.file.path;
        if (item.kind == SearchItem::Kind::UnreadableFolder) {
            ReportUnreadableFolder(path, observer, totals);
            continue;
        }
        const FileOutcome outcome = TryPatchFile(fileSystem, item.file, options.mode);
        if (outcome.Failed() && options.onError == OnFileError::Stop) {
            ++totals.checked;
            outcome.Raise();
        }
        ReportFile(path, outcome, observer, totals);
    }
}

}  // namespace ostrevel
