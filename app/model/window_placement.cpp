#include "window_placement.h"

#include <algorithm>
#include <optional>

namespace ostrevel::app {
namespace {

enum class Side { Right, Left, Below, Above };
constexpr Side Sides[] = {Side::Right, Side::Left, Side::Below, Side::Above};

int Clamp(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}

// The window on one side of `anchor`, aligned with it and slid along that side
// to stay inside the work area; shrunk to the room there when `shrink` allows.
std::optional<ScreenRect> OnSide(Side side, const ScreenRect& anchor, const PlacementRequest& r,
                                 bool shrink) {
    const ScreenRect& work = r.workArea;
    int width = std::min(r.width, work.Width());
    int height = std::min(r.height, work.Height());
    int room = 0;
    switch (side) {
        case Side::Right:
            room = work.right - (anchor.right + r.gap);
            break;
        case Side::Left:
            room = anchor.left - r.gap - work.left;
            break;
        case Side::Below:
            room = work.bottom - (anchor.bottom + r.gap);
            break;
        case Side::Above:
            room = anchor.top - r.gap - work.top;
            break;
    }
    const bool horizontal = side == Side::Right || side == Side::Left;
    int& length = horizontal ? width : height;
    const int minimum = horizontal ? r.minWidth : r.minHeight;
    if (length > room) {
        if (!shrink || room < minimum) {
            return std::nullopt;
        }
        length = room;
    }
    ScreenRect placed;
    if (horizontal) {
        placed.left = side == Side::Right ? anchor.right + r.gap : anchor.left - r.gap - width;
        placed.top = Clamp(anchor.top, work.top, work.bottom - height);
    } else {
        placed.top = side == Side::Below ? anchor.bottom + r.gap : anchor.top - r.gap - height;
        placed.left = Clamp(anchor.left, work.left, work.right - width);
    }
    placed.right = placed.left + width;
    placed.bottom = placed.top + height;
    return placed;
}

}  // namespace

ScreenRect PlaceBeside(const PlacementRequest& request) {
    for (const ScreenRect& anchor : {request.owner, request.keepClear}) {
        for (const bool shrink : {false, true}) {
            for (const Side side : Sides) {
                if (const std::optional<ScreenRect> placed = OnSide(side, anchor, request, shrink);
                    placed && !placed->Overlaps(request.keepClear)) {
                    return *placed;
                }
            }
        }
    }
    const ScreenRect& work = request.workArea;
    const int width = std::min(request.width, work.Width());
    const int height = std::min(request.height, work.Height());
    return {work.left, work.top, work.left + width, work.top + height};
}

bool FitsAgain(const ScreenRect& remembered, const ScreenRect& workArea,
               const ScreenRect& keepClear) {
    return remembered.Width() > 0 && remembered.Height() > 0 && workArea.Contains(remembered) &&
           !remembered.Overlaps(keepClear);
}

}  // namespace ostrevel::app
