/*
 * Walks a folder and hands on each item found: unreadable folders and leftovers are reported,
 * archives go to RunFoundArchive and other files to HexFile. The observer's stop request reaches
 * both the search and the patching through callbacks that hold the observer by reference, so it
 * must outlive both sets of options.
 */
#include "folder_run.h"

#include "archive_run.h"
#include "leftovers.h"
#include "vtf_name.h"

namespace ostrevel {

SearchOptions SearchOptionsFor(RunObserver& observer) {
    SearchOptions search;
    // Archives are found whether or not they are run, so that a run that
    // passes them over can say how many it did; a killed run's leftovers, so
    // that they are told.
    search.matches = MatchesSearchedName;
    search.stopRequested = [&observer] { return observer.StopRequested(); };
    search.progress = [&observer](const SearchCounts& counts) {
        observer.OnFoldersSearched(counts.folders);
    };
    return search;
}

PatchOptions PatchOptionsFor(const RunOptions& options, RunObserver& observer) {
    PatchOptions patch;
    patch.mode = options.mode;
    patch.lowerNewerFormats = options.lowerNewerFormats;
    patch.stopRequested = [&observer] { return observer.StopRequested(); };
    return patch;
}

void RunFolder(platform::FileSystem& fileSystem, PathView folder, const RunOptions& options,
               RunObserver& observer, RunSummary& totals) {
    // The constructor already opens the chosen folder, so the observer can be told of one folder
    // before the loop first asks about a stop.
    FolderSearch search(fileSystem, folder, SearchOptionsFor(observer));
    const PatchOptions patchOptions = PatchOptionsFor(options, observer);
    SearchItem item;
    while (!observer.StopRequested() && search.Next(item)) {
        switch (item.kind) {
            case SearchItem::Kind::UnreadableFolder:
                ReportFolder(item.file.path, item.error, observer, totals);
                break;
            case SearchItem::Kind::File:
                // Tested before the archive mask, so a leftover whose name also fits that mask is
                // reported and not run.
                if (IsLeftover(item.file)) {
                    ReportLeftover(fileSystem, item.file, observer);
                    break;
                }
                if (MatchesArchiveMask(item.file.path)) {
                    RunFoundArchive(fileSystem, item.file.path, options, observer, totals);
                    break;
                }
                ReportFile({item.file.path, {}}, HexFile(fileSystem, item.file, patchOptions),
                           observer, totals);
                break;
        }
    }
    // Added after an early stop too, with the hidden folders met up to then.
    totals.hiddenFoldersSkipped += search.Counts().hiddenFolders;
}

}  // namespace ostrevel
