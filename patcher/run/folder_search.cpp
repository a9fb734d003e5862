#include "folder_search.h"

#include <algorithm>

#include "path_join.h"
#include "platform/process.h"

namespace ostrevel {
namespace {

bool IsDotEntry(PathView name) {
    return name == OSTREVEL_PATH(".") || name == OSTREVEL_PATH("..");
}

platform::FolderOpening OpenIn(platform::FileSystem& fileSystem, const platform::OpenFolder* parent,
                               const PathString& name, const PathString& path) {
    return parent != nullptr ? fileSystem.ListSubfolder(*parent, name.c_str(), path)
                             : fileSystem.ListFolder(path);
}

}  // namespace

FolderSearch::FolderSearch(platform::FileSystem& fileSystem, PathView folder, SearchOptions options)
    : fileSystem_(fileSystem),
      options_(options),
      // The rest of the limit is for the files a run has in flight.
      openFolderBudget_(options.openFolderBudget != 0
                            ? options.openFolderBudget
                            : std::max<std::size_t>(8, platform::OpenFileLimit() / 4)) {
    // The chosen folder is searched whatever its attributes.
    Enter(TrimTrailingSeparators(folder), nullptr, {});
}

FolderSearch::~FolderSearch() = default;

void FolderSearch::Enter(PathString path, const platform::OpenFolder* parent, PathString name) {
    platform::FolderOpening opened = OpenIn(fileSystem_, parent, name, path);
    if (!opened.reader) {
        unreadable_.push_back({std::move(path), opened.error});
        return;
    }
    const platform::FileIdentity identity = opened.reader->Identity();
    // A system that cannot tell a folder's identity gets no protection from
    // links, rather than a search that stops after one folder.
    if (identity != platform::FileIdentity{} && !searched_.insert(identity).second) {
        return;
    }
    ++counts_.folders;
    if (options_.progress) {
        options_.progress(counts_);
    }
    std::shared_ptr<const platform::OpenFolder> folder = opened.reader->Folder();
    const bool byPath = folder == nullptr;
    stack_.push_back(Frame{std::move(path),
                           std::move(name),
                           identity,
                           byPath,
                           std::move(opened.reader),
                           std::move(folder),
                           {},
                           0});
    KeepOpenFoldersWithinBudget();
}

void FolderSearch::KeepOpenFoldersWithinBudget() {
    std::size_t open = 0;
    for (const Frame& frame : stack_) {
        if (frame.folder) {
            ++open;
        }
    }
    // The folders nearest the root are let go first: they are needed last.
    for (std::size_t index = 0; open > openFolderBudget_ && index + 1 < stack_.size(); ++index) {
        if (stack_[index].folder) {
            stack_[index].folder.reset();
            --open;
        }
    }
}

FolderSearch::Reopened FolderSearch::FolderOf(std::size_t index) {
    if (stack_[index].folder) {
        return {stack_[index].folder, {}};
    }
    // Down from the nearest ancestor still open, by name, each step checked
    // to be the folder that was searched: a folder renamed or swapped for a
    // link meanwhile is not followed.
    std::size_t start = index;
    while (start > 0 && !stack_[start - 1].folder) {
        --start;
    }
    std::shared_ptr<const platform::OpenFolder> parent =
        start > 0 ? stack_[start - 1].folder : nullptr;
    for (std::size_t step = start; step <= index; ++step) {
        const Frame& frame = stack_[step];
        const platform::FolderOpening opened =
            OpenIn(fileSystem_, parent.get(), frame.name, frame.path);
        if (!opened.reader) {
            return {nullptr, opened.error};
        }
        if (opened.reader->Identity() != frame.identity || !opened.reader->Folder()) {
            return {nullptr, platform::Reason::FolderMoved};
        }
        parent = opened.reader->Folder();
    }
    stack_[index].folder = parent;
    return {parent, {}};
}

void FolderSearch::YieldUnreadable(Unreadable unreadable, SearchItem& item) {
    item.kind = SearchItem::Kind::UnreadableFolder;
    item.file = platform::FileRef::AtPath(std::move(unreadable.path));
    item.error = unreadable.error;
}

bool FolderSearch::NextEntry(Frame& frame, SearchItem& item) {
    while (frame.reader->Next(entry_)) {
        const bool file = entry_.kind == platform::EntryKind::File;
        if (file && options_.matches != nullptr && options_.matches(entry_.name)) {
            item.kind = SearchItem::Kind::File;
        } else {
            if (entry_.kind == platform::EntryKind::Folder && !IsDotEntry(entry_.name)) {
                if (entry_.hidden) {
                    ++counts_.hiddenFolders;
                } else {
                    frame.subfolders.push_back(std::move(entry_.name));
                }
            }
            // A folder of many entries passed over yields nothing for long; a
            // match goes back to the caller, which asks for itself.
            if (Stopping()) {
                return false;
            }
            continue;
        }
        platform::FileRef& found = item.file;
        JoinPathInto(found.path, frame.path, entry_.name);
        found.nameOffset = found.path.size() - entry_.name.size();
        found.folder = frame.folder;
        found.listedAsFile = entry_.listedAsFile;
        found.viaLink = entry_.viaLink;
        found.identity = entry_.identity;
        item.error.clear();
        return true;
    }
    return false;
}

bool FolderSearch::Descend() {
    Frame& frame = stack_.back();
    if (frame.nextSubfolder == frame.subfolders.size()) {
        return false;
    }
    PathString name = std::move(frame.subfolders[frame.nextSubfolder]);
    ++frame.nextSubfolder;
    PathString child = JoinPath(frame.path, name);
    const bool last = frame.nextSubfolder == frame.subfolders.size();
    std::shared_ptr<const platform::OpenFolder> parent;
    if (!frame.byPath) {
        Reopened reopened = FolderOf(stack_.size() - 1);
        if (!reopened.folder) {
            // Not to be opened again as the folder it was: what it still held
            // is not reached, and the folder is reported with why.
            unreadable_.push_back({std::move(frame.path), reopened.error});
            stack_.pop_back();
            return true;
        }
        parent = std::move(reopened.folder);
    }
    // A folder whose last subfolder is entered is done with: it leaves the
    // stack first, so a chain of single folders holds one open.
    if (last) {
        stack_.pop_back();  // frame is stale from here on
    }
    Enter(std::move(child), parent.get(), std::move(name));
    return true;
}

bool FolderSearch::Stopping() {
    stopped_ = stopped_ || (options_.stopRequested && options_.stopRequested());
    return stopped_;
}

bool FolderSearch::Next(SearchItem& item) {
    if (stopped_) {
        return false;
    }
    for (;;) {
        if (!unreadable_.empty()) {
            YieldUnreadable(std::move(unreadable_.back()), item);
            unreadable_.pop_back();
            return true;
        }
        if (stack_.empty()) {
            return false;
        }
        Frame& frame = stack_.back();
        if (frame.reader) {
            if (NextEntry(frame, item)) {
                return true;
            }
            if (stopped_) {
                return false;
            }
            const std::error_code error = frame.reader->Error();
            frame.reader.reset();
            if (error) {
                // What was listed before the break is searched all the same.
                YieldUnreadable({frame.path, error}, item);
                return true;
            }
        }
        // Between folders: a tree of many empty folders yields nothing for long.
        if (Stopping()) {
            return false;
        }
        if (!Descend()) {
            stack_.pop_back();
        }
    }
}

}  // namespace ostrevel
