#pragma once

#include "platform/path_string.h"

namespace ostrevel {

// The mask "*.vtf" on a whole long name, letter case ignored: ".vtf" itself
// matches, "a.vtf.bak" and "a.vtfx" do not.
bool MatchesVtfMask(PathView name);

// The same for "*.vpk".
bool MatchesVpkMask(PathView name);

// "NAME_000.vpk", "NAME_1000.vpk" and the like (any number of digits): a
// numbered archive of a VPK, whose textures a run reaches through its
// directory file, never a directory file itself.
bool IsNumberedVpkArchive(PathView name);

// The same for "*.bsp".
bool MatchesBspMask(PathView name);

// An archive whose textures a run lowers: "*.vpk" but a numbered archive, or
// "*.bsp".
bool MatchesArchiveMask(PathView name);

// "*.vtf" or an archive: what a run that takes archives looks for.
bool MatchesTextureOrArchiveMask(PathView name);

}  // namespace ostrevel
