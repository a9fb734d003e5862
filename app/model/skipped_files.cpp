#include "skipped_files.h"

#include <string>

namespace ostrevel::app {

void SkippedFiles::Add(PathView path, std::string_view reason) {
    ++count_;
    // A huge tree may skip millions: only what the tooltip shows is kept.
    if (lines_.size() < ListedLimit) {
        lines_.push_back(PathString(path) + OSTREVEL_PATH(": ") + FromUtf8(reason));
    }
}

PathString SkippedFiles::TipText() const {
    PathString text;
    for (const PathString& line : lines_) {
        if (!text.empty()) {
            text += OSTREVEL_PATH("\r\n");
        }
        text += line;
    }
    const auto unlisted = count_ - static_cast<std::int64_t>(lines_.size());
    if (unlisted > 0) {
        text += OSTREVEL_PATH("\r\nand ") + FromUtf8(std::to_string(unlisted)) + OSTREVEL_PATH(" more");
    }
    return text;
}

}  // namespace ostrevel::app
