#include "folder_run.h"

namespace ostrevel {

SearchOptions SearchOptionsFor(const RunOptions& options) {
    return SearchOptions{options.mode == PatchMode::Write};
}

void ReportUnreadableFolder(const PathString& path, RunObserver& observer, RunSummary& totals) {
    ++totals.unreadableFolders;
    observer.OnFolderFailed(EFolderError(path));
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
        ++totals.checked;
        try {
            const PatchOutcome outcome = PatchFile(fileSystem, item.file, options.mode);
            if (outcome.result == PatchResult::Lowered) {
                ++totals.HexedCount;
                observer.OnHexed(path);
            } else if (outcome.result == PatchResult::Skipped) {
                ++totals.skipped;
                observer.OnSkipped(path, outcome.skipReason);
            }
        } catch (const FileError& error) {
            if (options.onError == OnFileError::Stop) {
                throw;
            }
            ++totals.failed;
            observer.OnFailed(error);
        }
        observer.OnChecked(totals);
    }
}

}  // namespace ostrevel
