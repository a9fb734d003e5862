#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/file_system.h"

namespace ostrevel {

// What the search yields, in the place of the walk where it was met: a
// matching file, or a folder that could not be read.
struct SearchItem {
    enum class Kind { File, UnreadableFolder };
    Kind kind = Kind::File;
    platform::FileRef file;  // for an unreadable folder, only its path is set
    std::error_code error;   // for an unreadable folder: why
};

// How far a search has come: folders listed, and hidden or system folders
// passed over with everything below them.
struct SearchCounts {
    std::int64_t folders = 0;
    std::int64_t hiddenFolders = 0;
};

struct SearchOptions {
    // Which file names are yielded.
    bool (*matches)(PathView name) = nullptr;
    // Folders kept open at most; 0: a quarter of the process's open-file limit.
    std::size_t openFolderBudget = 0;
    // Whether the walk is to end early. Asked before each folder is opened and
    // after each entry passed over, so that a tree of many folders and few
    // matches stops as promptly as one full of them; it must be cheap.
    std::function<bool()> stopRequested;
    // Told after each folder is opened for listing, on the searching thread:
    // a tree of many folders and no matches shows it is going on.
    std::function<void(const SearchCounts&)> progress;
};

// Streams the files whose names match in a folder and below it: depth first,
// pre-order, a folder's files (in the system's order) before its subfolders.
// Hidden and system folders are skipped with their subtrees; a folder already
// searched, under whatever name (links), is not searched again; a folder that
// cannot be read, or whose listing breaks off, is yielded as such.
//
// Subfolders are opened by name in their open parent, so the length of the
// whole path sets no limit and a folder renamed or swapped for a link during
// the walk cannot lead it elsewhere. Only folders with subfolders still
// waiting stay on the stack, and at most a quarter of the process's open-file
// limit of them stay open: one whose handle was let go is opened again by
// name from the nearest open ancestor and must be the same folder as before.
// So depth is limited neither by path length nor by the open-file limit.
// Memory and call depth grow with the depth of the tree and the number of
// subfolders waiting, never with the file count. Once the options' stop is
// requested, the walk is over: no folder is opened and no entry read after it.
class FolderSearch {
public:
    FolderSearch(platform::FileSystem& fileSystem, PathView folder, SearchOptions options);
    ~FolderSearch();
    FolderSearch(const FolderSearch&) = delete;
    FolderSearch& operator=(const FolderSearch&) = delete;

    // The next item; false when the walk is over.
    bool Next(SearchItem& item);
    const SearchCounts& Counts() const { return counts_; }

private:
    struct Frame {
        PathString path;
        PathString name;  // in the parent frame's folder
        platform::FileIdentity identity;
        bool byPath = false;  // the system offers no open folders: paths it is
        std::unique_ptr<platform::FolderReader> reader;      // null once enumerated
        std::shared_ptr<const platform::OpenFolder> folder;  // null when let go
        std::vector<PathString> subfolders;
        std::size_t nextSubfolder = 0;
    };

    struct Unreadable {
        PathString path;
        std::error_code error;
    };

    void Enter(PathString path, const platform::OpenFolder* parent, PathString name);
    // The next entry of the top folder worth yielding; false when its listing
    // is over or the walk stops.
    bool NextEntry(Frame& frame, SearchItem& item);
    // Opens the top folder's next subfolder; false when it has none left.
    bool Descend();
    static void YieldUnreadable(Unreadable unreadable, SearchItem& item);
    // Whether the options' stop was requested; once it was, the walk is over.
    bool Stopping();
    // The open folder of frame `index`, opened again if it was let go; or
    // why it cannot be: the system's error, or FolderMoved when the name now
    // leads to another folder.
    struct Reopened {
        std::shared_ptr<const platform::OpenFolder> folder;
        std::error_code error;
    };
    Reopened FolderOf(std::size_t index);
    void KeepOpenFoldersWithinBudget();

    platform::FileSystem& fileSystem_;
    SearchOptions options_;
    std::size_t openFolderBudget_;
    std::vector<Frame> stack_;
    std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> searched_;
    std::vector<Unreadable> unreadable_;  // met, not yet yielded
    platform::FolderEntry entry_;
    SearchCounts counts_;
    bool stopped_ = false;
};

}  // namespace ostrevel
