#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/path_string.h"

namespace ostrevel::app {

// The files a run left alone, as the label's tooltip lists them: one line
// "PATH: reason" for each of the first ListedLimit, then "and K more".
class SkippedFiles {
public:
    static constexpr std::size_t ListedLimit = 20;
    // Tooltips show at most 1023 characters (INFOTIPSIZE less the terminator);
    // with long paths fewer files are listed and "and K more" counts the rest.
    static constexpr std::size_t TipTextLimit = 1023;

    void Add(PathView path, std::string_view reason);
    std::int64_t Count() const { return count_; }
    // Empty when nothing was skipped.
    PathString TipText() const;

private:
    std::vector<PathString> lines_;
    std::int64_t count_ = 0;
};

}  // namespace ostrevel::app
