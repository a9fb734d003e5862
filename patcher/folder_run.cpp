/*
 * Patches the files of a folder tree one after another on the calling thread, turning each outcome
 * into a count and an observer call.
 */
#include "folder_run.h"

#include "folder_search.h"

namespace ostrevel {

void RunFolder(platform::FileSystem& fileSystem, PathView folder, const RunOptions& options,
               RunObserver& observer, RunSummary& totals) {
    FolderSearch search(fileSystem, folder);
    FoundFile file;
    // The stop request is tested first, so once it is made the search does not advance to another
    // file.
    while (!observer.StopRequested() && search.Next(file)) {
        const PathString& path = file.path;
        ++totals.checked;
        try {
            const PatchOutcome outcome = PatchFile(fileSystem, file, options.mode);
            if (outcome.result == PatchResult::Hexed) {
                ++totals.HexedCount;
                observer.OnHexed(path);
            } else if (outcome.result == PatchResult::Skipped) {
                ++totals.skipped;
                observer.OnSkipped(path, outcome.skipReason);
            }
        } catch (const FileError& error) {
            if (options.onError == OnFileError::Stop) {
                // The file already counts in `checked`, but not in `failed`, and OnChecked is not
                // called for it.
                throw;
            }
            ++totals.failed;
            observer.OnFailed(error);
        }
        observer.OnChecked(totals);
    }
}

}  // namespace ostrevel
