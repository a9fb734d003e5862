#include "folder_selection.h"

namespace ostrevel::app {

PathString WithoutTrailingBackslash(PathView folder) {
    if (folder.size() >= 2 && folder.back() == OSTREVEL_PATH('\\') &&
        folder[folder.size() - 2] != OSTREVEL_PATH(':')) {
        folder.remove_suffix(1);
    }
    return PathString(folder);
}

PathString DriveRootOf(PathView path) {
    const PathView extended = OSTREVEL_PATH("\\\\?\\");
    if (path.starts_with(extended)) {
        path.remove_prefix(extended.size());
    }
    const auto isSeparator = [](PathChar c) {
        return c == OSTREVEL_PATH('\\') || c == OSTREVEL_PATH('/');
    };
    while (path.size() > 3 && isSeparator(path.back())) {
        path.remove_suffix(1);
    }
    const bool letter =
        path.size() == 3 && ((path[0] >= OSTREVEL_PATH('A') && path[0] <= OSTREVEL_PATH('Z')) ||
                             (path[0] >= OSTREVEL_PATH('a') && path[0] <= OSTREVEL_PATH('z')));
    if (!letter || path[1] != OSTREVEL_PATH(':') || !isSeparator(path[2])) {
        return {};
    }
    PathString root(path);
    if (root[0] >= OSTREVEL_PATH('a')) {
        root[0] = static_cast<PathChar>(root[0] - OSTREVEL_PATH('a') + OSTREVEL_PATH('A'));
    }
    root[2] = OSTREVEL_PATH('\\');
    return root;
}

PathString WholeDriveQuestion(PathView driveRoot) {
    return OSTREVEL_PATH("Lower every VTF texture on the whole drive ") + PathString(driveRoot) +
           OSTREVEL_PATH("?");
}

}  // namespace ostrevel::app
