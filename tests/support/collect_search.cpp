#include "collect_search.h"

#include "patcher/folder_search.h"

namespace ostrevel::test {

std::vector<PathString> CollectSearch(PathView folder) {
    FolderSearch search(platform::NativeFileSystem(), folder);
    std::vector<PathString> paths;
    PathString path;
    while (search.Next(path)) {
        paths.push_back(path);
    }
    return paths;
}

}  // namespace ostrevel::test
