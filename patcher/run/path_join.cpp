/*
 * Builds paths by editing text alone, without asking the file system. Trimming and joining share
 * one length, which drops trailing separators but never cuts into the root.
 */
#include "path_join.h"

#include <algorithm>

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

namespace {

std::size_t TrimmedLength(PathView folder) {
    std::size_t end = folder.size();
    while (end > 0 && IsSeparator(folder[end - 1])) {
        --end;
    }
    // For "///" the loop reaches 0 and the root length brings it back to 1, leaving "/".
    return std::max(end, RootLength(folder));
}

}  // namespace

PathString WithPreferredSeparators(PathView path) {
    PathString preferred(path);
    std::replace_if(preferred.begin(), preferred.end(), IsSeparator, PreferredSeparator);
    return preferred;
}

PathString TrimTrailingSeparators(PathView folder) {
    return PathString(folder.substr(0, TrimmedLength(folder)));
}

// `name` must not point into `path`, which is overwritten before `name` is read.
void JoinPathInto(PathString& path, PathView folder, PathView name) {
    path.assign(folder.substr(0, TrimmedLength(folder)));
    // A root has kept its separator, so none is added; an empty folder does get one.
    if (path.empty() || !IsSeparator(path.back())) {
        path += PreferredSeparator;
    }
    path += name;
}

PathString JoinPath(PathView folder, PathView name) {
    PathString path;
    JoinPathInto(path, folder, name);
    return path;
}

}  // namespace ostrevel
