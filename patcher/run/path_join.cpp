#include "path_join.h"

namespace ostrevel {
namespace {

constexpr bool IsSeparator(PathChar c) {
#ifdef _WIN32
    return c == L'\\' || c == L'/';
#else
    return c == '/';
#endif
}

// Length of the part of a root that must keep its separator.
constexpr std::size_t RootLength(PathView folder) {
#ifdef _WIN32
    if (folder.size() >= 3 && folder[1] == L':' && IsSeparator(folder[2])) {
        return 3;  // C:\ .
    }
#endif
    return !folder.empty() && IsSeparator(folder[0]) ? 1 : 0;
}

}  // namespace

PathString TrimTrailingSeparators(PathView folder) {
    std::size_t end = folder.size();
    while (end > 0 && IsSeparator(folder[end - 1])) {
        --end;
    }
    const std::size_t root = RootLength(folder);
    if (end < root) {
        end = root;
    }
    return PathString(folder.substr(0, end));
}

PathString JoinPath(PathView folder, PathView name) {
    PathString path = TrimTrailingSeparators(folder);
    if (path.empty() || !IsSeparator(path.back())) {
        path += PreferredSeparator;
    }
    path += name;
    return path;
}

}  // namespace ostrevel
