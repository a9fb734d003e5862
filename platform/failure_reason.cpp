#include "failure_reason.h"

namespace ostrevel::platform {

std::string DescribeError(const std::error_code& error) {
    if (!error) {
        return {};
    }
    std::string text = error.message();
    // Windows' messages end in a full stop and a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace ostrevel::platform
