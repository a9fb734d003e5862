#pragma once

#include "run_report.h"

namespace ostrevel {

// Lowers the textures packed into the BSP map `map` (its pakfile lump, a ZIP
// archive), each judged as a loose file is and reported as
// "MAP:inner/path.vtf". A relabel changes the version byte of a stored entry
// and its CRC-32 in the local header and the central directory; the map is
// written anew and swapped in as a converted texture is, so that it is
// either as it was or changed whole. A file that is not a VBSP map is left
// alone and not counted.
void RunBsp(platform::FileSystem& fileSystem, const PathString& map, const RunOptions& options,
            RunObserver& observer, RunSummary& totals);

}  // namespace ostrevel
