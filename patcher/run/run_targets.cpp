/*
 * Sorts the paths a run was given into kinds and runs them in order. LookUpTargets asks the file
 * system about each path and keeps the answer in a Target; RunTargets later goes by that stored
 * kind and does not look the path up again, so a caller can inspect the targets in between.
 * Folders, textures and archives each go to their own runner, while the remaining kinds are
 * settled on the spot. The observer and the totals are shared by all targets of a run and build up
 * across them.
 */
#include "run_targets.h"

#include <set>

#include "archive_run.h"
#include "leftovers.h"
#include "parallel_run.h"
#include "vtf_name.h"

namespace ostrevel {
namespace {

// Both separators count: "maps/a.vtf" and "maps\a.vtf" give "a.vtf", and a path without either is
// a name as it stands. The result is a view into `path`, so it must not outlive that string.
PathView NameOf(const PathString& path) {
    const std::size_t slash = path.find_last_of(OSTREVEL_PATH("\\/"));
    return slash == PathString::npos ? PathView(path) : PathView(path).substr(slash + 1);
}

bool HasVtfName(const PathString& path) {
    return MatchesVtfMask(NameOf(path));
}

bool HasArchiveName(const PathString& path) {
    return MatchesVpkMask(NameOf(path)) || MatchesBspMask(NameOf(path));
}

// The texture mask is tried before the archive masks. NotFolder and Unknown differ only in the
// last fallback: for a name that fits no mask, the first is a file to skip, the second something
// that could not be read.
TargetKind KindOfTarget(const PathString& path, const platform::PathLookup& lookup) {
    switch (lookup.kind) {
        case platform::PathKind::Folder:
            return TargetKind::Folder;
        case platform::PathKind::NotFolder:
            return HasVtfName(path)       ? TargetKind::Texture
                   : HasArchiveName(path) ? TargetKind::Archive
                                          : TargetKind::NotATexture;
        case platform::PathKind::Missing:
            return TargetKind::NotFound;
        case platform::PathKind::Unknown:
            return HasVtfName(path)       ? TargetKind::Texture
                   : HasArchiveName(path) ? TargetKind::Archive
                                          : TargetKind::Unreadable;
    }
    return TargetKind::NotFound;
}

}  // namespace

std::vector<Target> LookUpTargets(platform::FileSystem& fileSystem,
                                  std::span<const PathString> paths) {
    std::vector<Target> targets;
    targets.reserve(paths.size());
    for (const PathString& path : paths) {
        const platform::PathLookup lookup = fileSystem.KindOfPath(path);
        // The target holds its own copy of the path, so the list stays valid after the caller's
        // paths are gone.
        targets.push_back({path, KindOfTarget(path, lookup), lookup.error});
    }
    return targets;
}

bool IsFileTarget(const Target& target) {
    switch (target.kind) {
        case TargetKind::Texture:
        case TargetKind::Archive:
        case TargetKind::NotATexture:
            return true;
        case TargetKind::NotFound:
            // With nothing on disk to go by, the name decides: a missing "a.vtf" counts as a file,
            // a missing "textures" does not.
            return HasVtfName(target.path) || HasArchiveName(target.path);
        case TargetKind::Folder:
        case TargetKind::Unreadable:
            return false;
    }
    return false;
}

void RunTargets(platform::FileSystem& fileSystem, std::span<const Target> targets,
                const RunOptions& options, RunObserver& observer, RunSummary& totals) {
    // A file named on its own: what a killed run left beside it is told, once
    // a folder.
    std::set<PathString> looked;
    // The set's key is the folder part as spelled, and insert() says whether it is new: "m/a.vtf"
    // and then "m/b.vtf" look beside the first file only. Names without a folder part share one
    // key.
    const auto leftoversBeside = [&](const PathString& file) {
        const std::size_t slash = file.find_last_of(OSTREVEL_PATH("\\/"));
        if (looked.insert(slash == PathString::npos ? PathString() : file.substr(0, slash))
                .second) {
            ReportLeftoversBeside(fileSystem, file, observer);
        }
    };
    for (const Target& target : targets) {
        // Asked between targets only; what is already in the totals stays there when the run ends
        // here.
        if (observer.StopRequested()) {
            return;
        }
        observer.OnTarget(target);
        switch (target.kind) {
            case TargetKind::Folder:
                if (options.workerCount > 1) {
                    RunFolderInParallel(fileSystem, target.path, options, observer, totals,
                                        options.workerCount);
                } else {
                    RunFolder(fileSystem, target.path, options, observer, totals);
                }
                break;
            case TargetKind::Texture: {
                const PatchOutcome outcome =
                    HexFile(fileSystem, platform::FileRef::AtPath(target.path),
                            PatchOptionsFor(options, observer));
                // Named on its own: the user is told why nothing was done.
                if (outcome.result == PatchResult::Unchanged) {
                    // An unchanged texture is told here with its reason and still goes through
                    // ReportFile below, like every other outcome.
                    observer.OnLeftAlone({target.path, {}}, outcome.skipReason);
                }
                ReportFile({target.path, {}}, outcome, observer, totals);
                leftoversBeside(target.path);
                break;
            }
            case TargetKind::Archive:
                // Named on its own: the request to change it.
                RunArchive(fileSystem, target.path, options, observer, totals, true);
                leftoversBeside(target.path);
                break;
            case TargetKind::NotATexture:
                ++totals.skipped;
                observer.OnSkipped({target.path, {}}, "not a .vtf file");
                break;
            case TargetKind::Unreadable:
                // Counted among folders because KindOfTarget gives this kind only to paths whose
                // names fit no file mask.
                ++totals.unreadableFolders;
                observer.OnFailed({FailureKind::Folder, target.path, target.error});
                break;
            case TargetKind::NotFound:
                // OnTarget above has already told it, and the totals are left as they are.
                break;
        }
    }
}

}  // namespace ostrevel
