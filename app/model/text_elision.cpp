#include "text_elision.h"

namespace ostrevel::app {
namespace {

// The largest n in [0, limit] for which fits(n) holds, given that it holds
// for every smaller n; -1 when it holds for none.
template <typename Fits>
int Largest(int limit, const Fits& fits) {
    int low = -1;
    int high = limit;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

}  // namespace

PathString ElideMiddle(PathView path, int maxWidth, const MeasureWidth& widthOf) {
    const PathString whole(path);
    if (widthOf(whole) <= maxWidth) {
        return whole;
    }
    const std::size_t slash = path.find_last_of(OSTREVEL_PATH("\\/"));
    const PathView tail = slash == PathView::npos ? path : path.substr(slash);
    const PathView head = path.substr(0, path.size() - tail.size());
    const PathString ellipsis = Ellipsis;
    const int headKept = Largest(static_cast<int>(head.size()), [&](int n) {
        return widthOf(PathString(head.substr(0, static_cast<std::size_t>(n))) + ellipsis +
                       PathString(tail)) <= maxWidth;
    });
    if (headKept >= 0) {
        return PathString(head.substr(0, static_cast<std::size_t>(headKept))) + ellipsis +
               PathString(tail);
    }
    const int tailKept = Largest(static_cast<int>(tail.size()), [&](int n) {
        return widthOf(ellipsis + PathString(tail.substr(tail.size() -
                                                         static_cast<std::size_t>(n)))) <= maxWidth;
    });
    return ellipsis +
           PathString(tail.substr(tail.size() - static_cast<std::size_t>(std::max(tailKept, 0))));
}

}  // namespace ostrevel::app
