#pragma once

#include <functional>
#include <optional>
#include <string>

#include "file_failure.h"
#include "patcher/vtf/lowered_header.h"
#include "patcher/vtf/vtf_format.h"
#include "platform/file_system.h"

namespace ostrevel {

enum class PatchMode { Write, DryRun };

enum class PatchResult {
    Unchanged,   // nothing to do: already 7.4 or older, not a VTF file, too short
    Hexed,       // lowered to 7.4 (or, in a dry run, would have been)
    Skipped,     // a VTF above 7.4 that cannot be lowered safely; left untouched
    Failed,      // could not be opened, read or written, or was changed meanwhile
    NotStarted,  // a stop came before anything was written; left untouched
    // Left untouched for now: what stood in the way may be this very run,
    // holding another name of the file. PatchOptions::deferOwnConflicts.
    Deferred,
};

struct PatchOutcome {
    PatchResult result = PatchResult::Unchanged;
    // Why a Skipped file was left alone, or why an Unchanged one needed
    // nothing ("already 7.4"), in plain words.
    std::string skipReason;
    FileFailure failure;  // what a Failed file met
    // For a Hexed file: its header's flags as they were and as they are now
    // (or, in a dry run, would be), where lowering changed them.
    std::optional<FlagTranslation> translatedFlags = std::nullopt;
};

struct PatchOptions {
    PatchMode mode = PatchMode::Write;
    // Textures in formats that 7.4 readers cannot read are rewritten in a 7.4
    // format that holds the same pixels; otherwise they are skipped.
    bool lowerNewerFormats = true;
    // For a run that may hold another name of the same file on another thread
    // (a hard link, a bind mount): a file in use, opened during its change, or
    // not the file the listing named is Deferred instead of Failed, to be done
    // again where no other name can be in hand.
    bool deferOwnConflicts = false;
    // Asked before anything is written; true leaves the file NotStarted. May
    // be called on any thread.
    std::function<bool()> stopRequested;
};

// Opens the file with no sharing and lowers its version to 7.4 when it is above:
// the header's bytes written in place (the version byte last, the flags and
// the resource table's order before it where 7.4 readers would read them
// otherwise); or the whole file rewritten beside the original and swapped in:
// an environment map with a seventh face a frame, compressed image data
// decompressed, a format renumbered as 7.4 readers number it or rewritten in
// one they read. A file that would not read as 7.4, or whose replacement would
// lose its owner, access rights or attributes, is left alone and Skipped.
//
// Only the file opened and read is ever written, and only from what was read
// of it while nobody else could have it open (where the system can tell):
// everything that decides the change is read again once that guard is held.
// A failure is an outcome with its kind and the system's reason; the file is
// then as it was.
PatchOutcome HexFile(platform::FileSystem& fileSystem, const platform::FileRef& file,
                     const PatchOptions& options);

// The same for a file already opened and its first bytes read, by a
// platform::FileOpener, say: up to MaxHeaderPrefix of them.
PatchOutcome HexOpenedFile(platform::FileSystem& fileSystem, platform::BatchedOpen& opened,
                           const PatchOptions& options);

}  // namespace ostrevel
