#pragma once

namespace ostrevel::app {

// A rectangle in screen pixels; right and bottom are outside it.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(const ScreenRect& other) const {
        return other.left >= left && other.top >= top && other.right <= right &&
               other.bottom <= bottom;
    }
    bool Overlaps(const ScreenRect& other) const {
        return other.left < right && left < other.right && other.top < bottom && top < other.bottom;
    }
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct PlacementRequest {
    ScreenRect owner;      // the window to open beside
    ScreenRect keepClear;  // what must stay reachable: the owner's button
    ScreenRect workArea;   // the owner's monitor, without the taskbar
    int width = 0;         // the size wanted
    int height = 0;
    int minWidth = 0;  // the least the window may shrink to
    int minHeight = 0;
    int gap = 0;
};

// Where a window opens beside its owner: to its right, else its left, else
// below it, else above it, at the size wanted; failing all, the same at a
// size shrunk towards the minimum; failing that, beside the button it must
// keep clear; and as a last resort anywhere in the work area. It is always
// wholly inside the work area and never over `keepClear` unless the work area
// has no room for it anywhere else.
ScreenRect PlaceBeside(const PlacementRequest& request);

// Whether a remembered place may be used again: wholly inside the work area
// and clear of the button.
bool FitsAgain(const ScreenRect& remembered, const ScreenRect& workArea,
               const ScreenRect& keepClear);

}  // namespace ostrevel::app
