#pragma once

#include <memory>
#include <vector>

#include "found_file.h"
#include "platform/file_system.h"

namespace ostrevel {

// Streams the paths of the files matching "*.vtf" in a folder and below it:
// depth first, pre-order, a folder's files (in the system's order) before its
// subfolders. Hidden and system folders are skipped with their subtrees; a
// folder that is one of its own ancestors (a link cycle) is not entered again;
// a folder that cannot be read contributes nothing.
//
// The walk keeps an explicit stack, so memory and call depth grow with the depth
// of the tree and the number of subfolders waiting, never with the file count.
class FolderSearch {
public:
    FolderSearch(platform::FileSystem& fileSystem, PathView folder);
    ~FolderSearch();
    FolderSearch(const FolderSearch&) = delete;
    FolderSearch& operator=(const FolderSearch&) = delete;

    // The next matching file; false when the walk is over.
    bool Next(FoundFile& file);
    bool Next(PathString& path);

private:
    struct Frame {
        PathString path;
        platform::FileIdentity identity;
        std::unique_ptr<platform::DirectoryReader> reader;  // null once enumerated
        std::shared_ptr<const platform::OpenFolder> folder;
        std::vector<PathString> subfolders;
        std::size_t nextSubfolder = 0;
    };

    void Enter(PathString path);
    bool IsAncestor(const platform::FileIdentity& identity) const;

    platform::FileSystem& fileSystem_;
    std::vector<Frame> stack_;
    platform::DirectoryEntry entry_;
};

}  // namespace ostrevel
