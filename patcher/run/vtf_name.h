#pragma once

#include "platform/path_string.h"

namespace ostrevel {

// The mask "*.vtf" on a whole long name, letter case ignored: ".vtf" itself
// matches, "a.vtf.bak" and "a.vtfx" do not.
bool MatchesVtfMask(PathView name);

// The same for "*.vpk".
bool MatchesVpkMask(PathView name);

// Either.
bool MatchesVtfOrVpkMask(PathView name);

}  // namespace ostrevel
