#pragma once

#include <functional>
#include <vector>

#include "platform/path_string.h"

namespace ostrevel::app {

// Where the status line may go, in pixels of the window's client area.
struct StatusArea {
    int designedLeft = 0;  // where the label sits when its text fits there
    int designedTop = 0;
    int minLeft = 0;  // how far left a longer text may move
    int right = 0;    // the text must end before this
    int bottom = 0;   // and a second line must end above this
    int lineHeight = 0;
};

struct StatusPlacement {
    PathString text;
    int left = 0;
    int top = 0;
    int width = 0;
    int lines = 1;
};

// How wide a text is on one line.
using MeasureWidth = std::function<int(const PathString& text)>;
// How many lines a text takes when wrapped at word breaks to `width`; more
// than two when a single word is wider than that.
using MeasureLines = std::function<int(const PathString& text, int width)>;

// The first of `texts` (longest first) that fits the area: on one line at the
// designed place, or moved left, or wrapped onto two lines raised as far as
// needed. The whole text is always shown; a text that fits nowhere gives way
// to the next, shorter one. With no text fitting at all, the last is placed
// as if it did.
StatusPlacement PlaceStatus(const std::vector<PathString>& texts, const StatusArea& area,
                            const MeasureWidth& widthOf, const MeasureLines& linesOf);

}  // namespace ostrevel::app
