#include "../path_string.h"

namespace ostrevel {

// POSIX names are bytes; they pass through as they are.
std::string ToUtf8(PathView path) {
    return std::string(path);
}
PathString FromUtf8(std::string_view text) {
    return PathString(text);
}

}  // namespace ostrevel
