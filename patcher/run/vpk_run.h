#pragma once

#include "run_report.h"

namespace ostrevel {

// Lowers the textures inside the VPK whose directory file is `directory`
// (NAME_dir.vpk with its numbered archives NAME_NNN.vpk beside it, or a VPK
// with its data inside it), each judged as a loose file is. A relabel changes
// the version byte where it lives and the entry's CRC-32 (and, in version 2,
// the MD5s that cover it); a conversion adds the texture's new form after
// what the set's last numbered archive holds. The archives' bytes first,
// flushed, then the directory file, written anew and swapped in; should
// anything fail or another program change a file of the set meanwhile, the
// archives' bytes are put back. `named`: the user named the file, and is told
// why it is left as it is when it is no VPK at all.
void RunVpk(platform::FileSystem& fileSystem, const PathString& directory,
            const RunOptions& options, RunObserver& observer, RunSummary& totals, bool named);

}  // namespace ostrevel
