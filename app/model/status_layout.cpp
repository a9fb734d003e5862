#include "status_layout.h"

#include <algorithm>

namespace ostrevel::app {

namespace {

constexpr int MaxLines = 2;

}  // namespace

StatusPlacement PlaceStatus(const std::vector<PathString>& texts, const StatusArea& area,
                            const MeasureWidth& widthOf, const MeasureLines& linesOf) {
    const int available = std::max(0, area.right - area.minLeft);
    for (const PathString& text : texts) {
        const int width = widthOf(text);
        if (area.designedLeft + width <= area.right) {
            return {text, area.designedLeft, area.designedTop, width, 1};
        }
        if (width <= available) {
            return {text, area.right - width, area.designedTop, width, 1};
        }
        const int lines = linesOf(text, available);
        // Two lines below the designed top would run past the bottom: raised.
        const int top = std::min(area.designedTop, area.bottom - lines * area.lineHeight);
        if (lines <= MaxLines && top >= 0) {
            return {text, area.minLeft, top, available, lines};
        }
    }
    if (texts.empty()) {
        return {{}, area.designedLeft, area.designedTop, 0, 1};
    }
    return {texts.back(), area.minLeft, area.designedTop, available, 1};
}

}  // namespace ostrevel::app
