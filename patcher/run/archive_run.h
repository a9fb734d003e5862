#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "run_report.h"
#include "patcher/vtf/byte_copier.h"

namespace ostrevel {

// An archive a folder run found ("*.vpk" but a numbered archive, "*.bsp"):
// run when the options ask for archives, counted as passed over otherwise.
void RunFoundArchive(platform::FileSystem& fileSystem, const PathString& archive,
                     const RunOptions& options, RunObserver& observer, RunSummary& totals);

// Lowers the textures inside a VPK ("*.vpk") or a map ("*.bsp"), by its name.
void RunArchive(platform::FileSystem& fileSystem, const PathString& archive,
                const RunOptions& options, RunObserver& observer, RunSummary& totals);

// What the runs over a VPK and over a map share.

// Whether an entry's name inside an archive ("materials/a.vtf", UTF-8) is a
// texture's: the mask "*.vtf", as for loose files.
bool IsTextureEntry(const std::string& name);

// A 32-bit value as the archive formats store it, little-endian.
std::array<std::byte, 4> Le32Bytes(std::uint32_t value);

// A conversion's result as the entry's outcome: a read failure names the
// entry, a write failure `written`, the file the conversion went into.
PatchOutcome ConversionOutcome(const ConversionResult& result, const PathString& archive,
                               const std::string& entry, const PathString& written);

// Runs one archive: the observer hears where its textures begin and end, and
// a failed allocation is the archive's failure, not the run's end.
void RunOneArchive(const PathString& archive, RunObserver& observer, RunSummary& totals,
                   const std::function<void()>& run);

}  // namespace ostrevel
