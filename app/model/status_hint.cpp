#include "status_hint.h"

#include <string>

namespace ostrevel::app {
namespace {

PathString MoreLine(std::size_t count) {
    return OSTREVEL_PATH("and ") + FromUtf8(std::to_string(count)) + OSTREVEL_PATH(" more");
}

}  // namespace

PathString StatusHint(PathView status, const std::vector<PathString>& targets, std::size_t maxChars,
                      std::size_t maxLines) {
    const PathString lineEnd = OSTREVEL_PATH("\r\n");
    PathString hint(status);
    std::size_t lines = 1;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::size_t left = targets.size() - i - 1;
        // Room is kept for the line that counts the rest, unless this is the last.
        const std::size_t reserve = left > 0 ? lineEnd.size() + MoreLine(left).size() : 0;
        const std::size_t reserveLines = left > 0 ? 1 : 0;
        if (hint.size() + lineEnd.size() + targets[i].size() + reserve > maxChars ||
            lines + 1 + reserveLines > maxLines) {
            return hint + lineEnd + MoreLine(targets.size() - i);
        }
        hint += lineEnd + targets[i];
        ++lines;
    }
    return hint;
}

}  // namespace ostrevel::app
