#pragma once

#include <vector>

#include "status_texts.h"
#include "text_measure.h"

namespace ostrevel::app {

// Where the status line and the link beside it may go, in pixels of the
// window's client area.
struct StatusArea {
    int designedLeft = 0;  // where the status sits when it fits there on one line
    int designedTop = 0;
    int minLeft = 0;  // how far left a longer text may move
    int right = 0;    // text and link must end before this
    int bottom = 0;   // and a second line must end above this
    int lineHeight = 0;
    int gap = 0;  // between the status and a link on the same line
};

struct StatusPlacement {
    std::vector<PathString> lines;  // the status, broken only between phrases
    int left = 0;
    int top = 0;
    int width = 0;    // of the widest line
    PathString link;  // empty: no link
    int linkLeft = 0;
    int linkTop = 0;
    int linkWidth = 0;
};

inline constexpr int MaxStatusLines = 2;

// A form of the status with a text of the link beside it.
struct StatusChoice {
    StatusPhrases status;
    PathString link;  // empty: no link
};

// The pairs of a status's forms (longest first) and their link's texts
// (longest first, the last one plain "Details"), in the order they are worth
// trying: the status as it is, with each text of its link in turn, so that
// the status keeps its words whenever they fit; then a link that names
// problems beside a shorter form that still says how the run ended and what
// it counted (every form but the last two); after that, every form with each
// text in turn. A form without link texts has no link.
std::vector<StatusChoice> StatusChoices(const std::vector<StatusForm>& forms);

// The first choice that fits the area whole: the status on one line at the
// designed place, or moved left, or on two lines raised as far as needed, a
// line breaking only between two phrases. The link ends at the right edge, on
// the status's last line when there is room, else on a line of its own. With
// nothing fitting at all, the last choice is placed as if it did.
StatusPlacement PlaceStatus(const std::vector<StatusChoice>& choices, const StatusArea& area,
                            const MeasureWidth& widthOf);

// The lines joined as a static control shows them.
PathString JoinLines(const std::vector<PathString>& lines);

}  // namespace ostrevel::app
