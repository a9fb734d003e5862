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

namespace {

PathString MoreLine(std::int64_t unlisted) {
    return OSTREVEL_PATH("and ") + FromUtf8(std::to_string(unlisted)) + OSTREVEL_PATH(" more");
}

}  // namespace

PathString SkippedFiles::TipText() const {
    const PathString lineBreak = OSTREVEL_PATH("\r\n");
    PathString text;
    std::int64_t listed = 0;
    for (const PathString& line : lines_) {
        const std::size_t withLine =
            text.size() + (text.empty() ? 0 : lineBreak.size()) + line.size();
        const std::int64_t unlisted = count_ - listed - 1;
        const std::size_t reserved =
            unlisted > 0 ? lineBreak.size() + MoreLine(unlisted).size() : 0;
        if (withLine + reserved > TipTextLimit) {
            break;
        }
        if (!text.empty()) {
            text += lineBreak;
        }
        text += line;
        ++listed;
    }
    if (count_ > listed) {
        if (!text.empty()) {
            text += lineBreak;
        }
        text += MoreLine(count_ - listed);
    }
    return text;
}

}  // namespace ostrevel::app
