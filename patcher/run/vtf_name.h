#pragma once

#include "platform/path_string.h"

namespace ostrevel {

// The mask "*.vtf" on a whole long name, letter case ignored: ".vtf" itself
// matches, "a.vtf.bak" and "a.vtfx" do not.
bool MatchesVtfMask(PathView name);

// The same for "*.vpk".
bool MatchesVpkMask(PathView name);

// "NAME_000.vpk" and the like: a numbered archive of a VPK, whose textures a
// run reaches through its directory file.
bool IsNumberedVpkArchive(PathView name);

// "*.vtf", or "*.vpk" but a numbered archive: what a run that takes archives
// looks for.
bool MatchesVtfOrVpkMask(PathView name);

}  // namespace ostrevel
