#pragma once

#include "../path_string.h"

namespace ostrevel::platform {

// The \\?\ form of a path, which lifts the 260-character limit. Used inside the
// platform layer only; what the user sees keeps the plain form.
PathString ToExtendedLengthPath(const PathString& path);

}  // namespace ostrevel::platform
