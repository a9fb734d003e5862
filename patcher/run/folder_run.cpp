#include "folder_run.h"

#include "archive_run.h"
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

void RunFolder(platform::FileSystem& fileSystem, PathView folder, const RunOptions& options,
               RunObserver& observer, RunSummary& totals) {
    FolderSearch search(fileSystem, folder, SearchOptionsFor(options, observer));
    const PatchOptions patchOptions = PatchOptionsFor(options, observer);
    SearchItem item;
    while (!observer.StopRequested() && search.Next(item)) {
        switch (item.kind) {
            case SearchItem::Kind::UnreadableFolder:
                ReportFolder(item.file.path, item.error, observer, totals);
                break;
            case SearchItem::Kind::File:
                if (IsArchive(options, item.file.path)) {
                    RunArchive(fileSystem, item.file.path, options, observer, totals);
                    break;
                }
                ReportFile({item.file.path, {}}, HexFile(fileSystem, item.file, patchOptions),
                           observer, totals);
                break;
        }
    }
}

}  // namespace ostrevel
