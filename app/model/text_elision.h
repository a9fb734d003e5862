#pragma once

#include "text_measure.h"

namespace ostrevel::app {

inline constexpr PathChar Ellipsis[] = OSTREVEL_PATH("...");

// The path as it fits `maxWidth`: whole when it fits, else with "..." in the
// place of as little of its middle as needed, keeping the beginning and the
// whole last name (the file), as Explorer elides paths. When even the last
// name does not fit, its end stays, extension included.
PathString ElideMiddle(PathView path, int maxWidth, const MeasureWidth& widthOf);

}  // namespace ostrevel::app
