#pragma once

#include <span>
#include <system_error>
#include <vector>

#include "folder_run.h"
#include "platform/file_system.h"

namespace ostrevel {

// What a path given to a run is, decided in this one place for every front end.
enum class TargetKind {
    Folder,       // searched with everything below it
    Texture,      // a file named like a texture: the only file of its part of the run
    Archive,      // a file named "*.vpk" or "*.bsp": the textures inside it are lowered
    NotATexture,  // a file with another name: skipped, "not a .vtf file"
    NotFound,     // leads nowhere
    Unreadable,   // the system would not say what it is: a failure with its reason
};

struct Target {
    PathString path;
    TargetKind kind = TargetKind::NotFound;
    std::error_code error;  // for NotFound and Unreadable
};

// Looks at each path once. A path the system will not look at is taken as a
// texture when its name says it is one (opening it then gives the reason),
// otherwise as an unreadable folder.
std::vector<Target> LookUpTargets(platform::FileSystem& fileSystem,
                                  std::span<const PathString> paths);

// Whether the target names a single file rather than a folder.
bool IsFileTarget(const Target& target);

// Runs each target in order, telling the observer about each before it is
// run: a folder with the options' threads (one runs it on this thread), a
// texture on its own; a file not named like a texture is skipped; a target
// that is not found is only told. Stops starting targets when the observer
// asks.
void RunTargets(platform::FileSystem& fileSystem, std::span<const Target> targets,
                const RunOptions& options, RunObserver& observer, RunSummary& totals);

}  // namespace ostrevel
