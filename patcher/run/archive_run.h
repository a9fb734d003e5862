#pragma once

#include <string>

#include "patcher/vtf/byte_copier.h"
#include "run_report.h"

namespace ostrevel {

// The archives a run lowers the textures of: VPKs ("*.vpk") and maps
// ("*.bsp"). What an archive is, is decided here, by its name: a map, a
// VPK's directory file with numbered archives (NAME_dir.vpk), a VPK that
// holds its data itself, or a numbered archive of a VPK, which is never run
// on its own.

// Lowers the textures inside the archive. `named`: the user named it (or
// dropped it), and is told why it is left as it is when it is no archive
// this program changes.
void RunArchive(platform::FileSystem& fileSystem, const PathString& archive,
                const RunOptions& options, RunObserver& observer, RunSummary& totals, bool named);

// An archive a folder run found ("*.vpk" but a numbered archive, "*.bsp"):
// run when the options ask for archives, counted as passed over otherwise.
void RunFoundArchive(platform::FileSystem& fileSystem, const PathString& archive,
                     const RunOptions& options, RunObserver& observer, RunSummary& totals);

// Whether an entry's name inside an archive ("materials/a.vtf", UTF-8) is a
// texture's: the mask "*.vtf", as for loose files.
bool IsTextureEntry(const std::string& name);

// A conversion's result as the entry's outcome: a read failure names the
// entry inside `archive`, a write failure `written`, the file the conversion
// went into.
PatchOutcome ConversionOutcome(const ConversionResult& result, const PathString& archive,
                               const std::string& entry, const PathString& written);

}  // namespace ostrevel
