#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/file_system.h"

namespace ostrevel {

// What the search yields: a matching file, or a folder that could not be
// read, in the place of the walk where it was met.
struct SearchItem {
    enum class Kind { File, UnreadableFolder };
    Kind kind = Kind::File;
    platform::FileRef file;  // for an unreadable folder, only its path is set
};

struct SearchOptions {
    // Temporary files that a killed run left behind are deleted as they are
    // met; never in a run that must write nothing.
    bool removeStaleTemporaries = false;
};

// Streams the files matching "*.vtf" in a folder and below it: depth first,
// pre-order, a folder's files (in the system's order) before its subfolders.
// Hidden and system folders are skipped with their subtrees; a folder already
// searched, under whatever name (links), is not searched again; a folder that
// cannot be read, or whose listing breaks off, is yielded as such.
//
// Subfolders are opened by name in their open parent, so the length of the
// whole path sets no limit and a folder renamed or swapped for a link during
// the walk cannot lead it elsewhere. The walk keeps an explicit stack, so
// memory and call depth grow with the depth of the tree and the number of
// subfolders waiting, never with the file count.
class FolderSearch {
public:
    FolderSearch(platform::FileSystem& fileSystem, PathView folder, SearchOptions options = {});
    ~FolderSearch();
    FolderSearch(const FolderSearch&) = delete;
    FolderSearch& operator=(const FolderSearch&) = delete;

    // The next item; false when the walk is over.
    bool Next(SearchItem& item);

private:
    struct Frame {
        PathString path;
        std::unique_ptr<platform::DirectoryReader> reader;  // null once enumerated
        std::shared_ptr<const platform::OpenFolder> folder;
        std::vector<PathString> subfolders;
        std::size_t nextSubfolder = 0;
    };

    void Enter(PathString path, const platform::OpenFolder* parent, const PathString& name);
    bool Unreadable(PathString path, SearchItem& item);

    platform::FileSystem& fileSystem_;
    SearchOptions options_;
    std::vector<Frame> stack_;
    std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> searched_;
    std::vector<PathString> unreadable_;  // met, not yet yielded
    platform::DirectoryEntry entry_;
};

}  // namespace ostrevel
