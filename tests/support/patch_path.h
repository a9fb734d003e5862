#pragma once

#include "patcher/run/patch_file.h"

namespace ostrevel {

// Tests name files by path; the product hexes what its search found.
inline PatchOutcome HexFile(platform::FileSystem& fileSystem, const PathString& path,
                            PatchMode mode) {
    PatchOptions options;
    options.mode = mode;
    return HexFile(fileSystem, platform::FileRef::AtPath(path), options);
}

// Whether the file at `path` was hexed by a run that writes.
inline bool Hexed(const PathString& path) {
    return HexFile(platform::NativeFileSystem(), path, PatchMode::Write).result ==
           PatchResult::Hexed;
}

}  // namespace ostrevel
