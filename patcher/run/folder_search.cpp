#include "folder_search.h"

#include <algorithm>

#include "path_join.h"
#include "platform/process.h"
#include "vtf_name.h"

namespace ostrevel {
namespace {

bool IsDotEntry(PathView name) {
    return name == OSTREVEL_PATH(".") || name == OSTREVEL_PATH("..");
}

std::unique_ptr<platform::DirectoryReader> OpenIn(platform::FileSystem& fileSystem,
                                                  const platform::OpenFolder* parent,
                                                  const PathString& name, const PathString& path) {
    return parent != nullptr ? fileSystem.OpenSubdirectory(*parent, name.c_str(), path)
                             : fileSystem.OpenDirectory(path);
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
    std::unique_ptr<platform::DirectoryReader> reader = OpenIn(fileSystem_, parent, name, path);
    if (!reader) {
        unreadable_.push_back(std::move(path));
        return;
    }
    const platform::FileIdentity identity = reader->Identity();
    // A system that cannot tell a folder's identity gets no protection from
    // links, rather than a search that stops after one folder.
    if (identity != platform::FileIdentity{} && !searched_.insert(identity).second) {
        return;
    }
    std::shared_ptr<const platform::OpenFolder> folder = reader->Folder();
    const bool byPath = folder == nullptr;
    stack_.push_back(Frame{std::move(path),
                           std::move(name),
                           identity,
                           byPath,
                           std::move(reader),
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

std::shared_ptr<const platform::OpenFolder> FolderSearch::FolderOf(std::size_t index) {
    if (stack_[index].folder) {
        return stack_[index].folder;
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
        const auto reader = OpenIn(fileSystem_, parent.get(), frame.name, frame.path);
        if (!reader || reader->Identity() != frame.identity || !reader->Folder()) {
            return nullptr;
        }
        parent = reader->Folder();
    }
    stack_[index].folder = parent;
    return parent;
}

bool FolderSearch::Unreadable(PathString path, SearchItem& item) {
    item.kind = SearchItem::Kind::UnreadableFolder;
    item.file = platform::FileRef::AtPath(std::move(path));
    return true;
}

bool FolderSearch::Next(SearchItem& item) {
    for (;;) {
        if (!unreadable_.empty()) {
            PathString path = std::move(unreadable_.back());
            unreadable_.pop_back();
            return Unreadable(std::move(path), item);
        }
        if (stack_.empty()) {
            return false;
        }
        Frame& frame = stack_.back();
        if (frame.reader) {
            while (frame.reader->Next(entry_)) {
                if (entry_.kind == platform::EntryKind::File && MatchesVtfMask(entry_.name)) {
                    item.kind = SearchItem::Kind::File;
                    platform::FileRef& file = item.file;
                    file.path = JoinPath(frame.path, entry_.name);
                    file.nameOffset = file.path.size() - entry_.name.size();
                    file.folder = frame.folder;
                    file.listedAsFile = entry_.listedAsFile;
                    file.viaLink = entry_.viaLink;
                    file.identity = entry_.identity;
                    return true;
                }
                if (entry_.kind == platform::EntryKind::Directory && !entry_.hidden &&
                    !IsDotEntry(entry_.name)) {
                    frame.subfolders.push_back(std::move(entry_.name));
                } else if (options_.removeStaleTemporaries && !entry_.viaLink &&
                           fileSystem_.IsTemporaryName(entry_.name)) {
                    platform::FileRef temporary =
                        platform::FileRef::AtPath(JoinPath(frame.path, entry_.name));
                    temporary.nameOffset = temporary.path.size() - entry_.name.size();
                    temporary.folder = frame.folder;
                    fileSystem_.RemoveStaleTemporary(temporary);
                }
            }
            const bool failed = frame.reader->Failed();
            frame.reader.reset();
            if (failed) {
                // What was listed before the break is searched all the same.
                return Unreadable(frame.path, item);
            }
        }
        if (frame.nextSubfolder < frame.subfolders.size()) {
            PathString name = std::move(frame.subfolders[frame.nextSubfolder]);
            ++frame.nextSubfolder;
            PathString child = JoinPath(frame.path, name);
            const bool last = frame.nextSubfolder == frame.subfolders.size();
            std::shared_ptr<const platform::OpenFolder> parent;
            if (!frame.byPath) {
                parent = FolderOf(stack_.size() - 1);
                if (!parent) {
                    // No longer the folder it was: what it still held is not reached.
                    PathString path = std::move(frame.path);
                    stack_.pop_back();
                    unreadable_.push_back(std::move(path));
                    continue;
                }
            }
            // A folder whose last subfolder is entered is done with: it leaves
            // the stack first, so a chain of single folders holds one open.
            if (last) {
                stack_.pop_back();  // frame is stale from here on
            }
            Enter(std::move(child), parent.get(), std::move(name));
            continue;
        }
        stack_.pop_back();
    }
}

}  // namespace ostrevel
