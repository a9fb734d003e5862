#pragma once

#include <string>

#include "patcher/vtf/vtf_format.h"
#include "platform/file_system.h"

namespace ostrevel {

enum class PatchMode { Write, DryRun };

enum class PatchResult {
    Unchanged,  // nothing to do: already 7.4 or older, not a VTF file, too short
    Lowered,    // lowered to 7.4 (or, in a dry run, would have been); "hexed" to users
    Skipped,    // a VTF above 7.4 that cannot be lowered safely; left untouched
};

struct PatchOutcome {
    PatchResult result = PatchResult::Unchanged;
    std::string skipReason;  // why a Skipped file was left alone, in plain words
};

// Opens the file with no sharing and lowers its version to 7.4 when it is above:
// the version byte alone; or the whole file rewritten beside the original and
// swapped in: an environment map with a seventh face a frame, a file with
// compressed image data with that data decompressed. A file that
// would not read as 7.4, or whose replacement would lose its owner, access
// rights or attributes, is left alone and Skipped.
//
// Only the file opened and read is ever written: before a change the file must
// still be a regular file, nobody else may have it open where the system can
// tell, and its header must read as it did. Throws EFOpenError when the file
// cannot be opened or another program has it open, EChangedError when it was
// changed or replaced behind the run's back, and EWriteError when the change
// cannot be written completely; the file is then as it was.
PatchOutcome PatchFile(platform::FileSystem& fileSystem, const platform::FileRef& file,
                       PatchMode mode);

// The same for a file already opened and its first bytes read, by a
// platform::FileOpener, say: `prefix` holds up to MaxHeaderPrefix bytes.
PatchOutcome PatchOpenedFile(platform::FileSystem& fileSystem, const platform::FileRef& file,
                             platform::OpenResult opened, std::span<const std::byte> prefix,
                             PatchMode mode);

// True when the file was changed.
bool HexFile(const PathString& path);

}  // namespace ostrevel
