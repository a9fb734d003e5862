#pragma once

#include <cstddef>
#include <vector>

#include "text_measure.h"

namespace ostrevel::app {

inline constexpr PathChar Ellipsis[] = OSTREVEL_PATH("...");

// The places where a text may be cut without splitting a character as it is
// seen: never inside a UTF-8 sequence or a surrogate pair, never before a
// combining mark, a variation selector, an emoji modifier or a joiner, nor
// after a joiner. 0 and the text's length are among them, in order.
std::vector<std::size_t> CutPoints(PathView text);

// The path as it fits `maxWidth`: whole when it fits, else with "..." in the
// place of as little of its middle as needed, keeping the beginning and the
// whole last name (the file), as Explorer elides paths. When even the last
// name does not fit, its end stays, extension included. Cut only at CutPoints.
PathString ElideMiddle(PathView path, int maxWidth, const MeasureWidth& widthOf);

// A texture inside an archive, "ARCHIVE:entry", whose first `archiveLength`
// characters are the archive's path: the archive's own name always stays.
// What gives way first is the archive's folder, in its middle; then the
// entry's folders, in their middle, keeping the texture's name; last the
// texture's name, from its front.
PathString ElideArchiveEntry(PathView text, std::size_t archiveLength, int maxWidth,
                             const MeasureWidth& widthOf);

}  // namespace ostrevel::app
