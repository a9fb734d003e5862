#pragma once

#include "run_report.h"

namespace ostrevel {

// Lowers the textures packed into the BSP map `map` (its pakfile lump, a ZIP
// archive), each judged as a loose file is. A stored texture's relabel
// changes its bytes and its CRC-32 in the local header and the central
// directory; a texture that is converted or compressed (LZMA) is written
// anew, and with it the pakfile: where it stands when it is the map's last
// lump, otherwise after the map's end. The map is written anew and swapped in
// as a converted texture is, so that it is either as it was or changed whole.
// `named`: the user named the file, and is told why it is left as it is when
// it is no map at all.
void RunMap(platform::FileSystem& fileSystem, const PathString& map, const RunOptions& options,
            RunObserver& observer, RunSummary& totals, bool named);

}  // namespace ostrevel
