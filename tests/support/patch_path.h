#pragma once

#include "patcher/run/patch_file.h"

namespace ostrevel {

// Tests name files by path; the product patches what its search found.
inline PatchOutcome PatchFile(platform::FileSystem& fileSystem, const PathString& path,
                              PatchMode mode) {
    PatchOptions options;
    options.mode = mode;
    return PatchFile(fileSystem, platform::FileRef::AtPath(path), options);
}

}  // namespace ostrevel
