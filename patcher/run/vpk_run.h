#pragma once

#include "run_report.h"

namespace ostrevel {

// Lowers the textures inside the VPK whose directory file is `directory`
// (NAME_dir.vpk with its numbered archives NAME_NNN.vpk beside it, or a VPK
// with its data inside it), each judged as a loose file is and reported as
// "DIRECTORY:inner/path.vtf". A relabel changes the version byte where it
// lives and the entry's CRC-32 (and, in version 2, the MD5s that cover it):
// the archives' bytes first, flushed, then the directory file, written anew
// and swapped in; should the swap fail, the archives' bytes are put back. A
// file that is not a VPK directory (a numbered archive, say) is left alone
// and not counted.
void RunVpk(platform::FileSystem& fileSystem, const PathString& directory,
            const RunOptions& options, RunObserver& observer, RunSummary& totals);

}  // namespace ostrevel
