#include "collect_search.h"

#include "patcher/run/folder_search.h"
#include "patcher/run/vtf_name.h"

namespace ostrevel::test {

std::vector<PathString> CollectSearch(PathView folder) {
    SearchOptions options;
    options.matches = MatchesVtfMask;
    FolderSearch search(platform::NativeFileSystem(), folder, options);
    std::vector<PathString> paths;
    SearchItem item;
    while (search.Next(item)) {
        if (item.kind == SearchItem::Kind::File) {
            paths.push_back(item.file.path);
        }
    }
    return paths;
}

}  // namespace ostrevel::test
