#include "folder_selection.h"

namespace ostrevel::app {

PathString WithoutTrailingBackslash(PathView folder) {
    if (folder.size() >= 2 && folder.back() == OSTREVEL_PATH('\\') &&
        folder[folder.size() - 2] != OSTREVEL_PATH(':')) {
        folder.remove_suffix(1);
    }
    return PathString(folder);
}

}  // namespace ostrevel::app
