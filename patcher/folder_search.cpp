/*
 * Walks a folder tree one file per call, keeping its place between calls in a stack of frames, one
 * for each folder from the chosen one down to the current one. Next drains the top frame's reader,
 * handing out matching files and noting subfolders, then enters those subfolders one by one. Enter
 * pushes a frame only for a folder that opens and is not already on the stack.
 */
#include "folder_search.h"

#include <algorithm>

#include "path_join.h"
#include "vtf_name.h"

namespace ostrevel {
namespace {

bool IsDotEntry(PathView name) { return name == OSTREVEL_PATH(".") || name == OSTREVEL_PATH(".."); }

}  // namespace

FolderSearch::FolderSearch(platform::FileSystem& fileSystem, PathView folder)
    : fileSystem_(fileSystem) {
    // The chosen folder is searched whatever its attributes.
    Enter(TrimTrailingSeparators(folder));
}

FolderSearch::~FolderSearch() = default;

void FolderSearch::Enter(PathString path) {
    std::unique_ptr<platform::DirectoryReader> reader = fileSystem_.OpenDirectory(path);
    if (!reader) {
        return;
    }
    const platform::FileIdentity identity = reader->Identity();
    if (IsAncestor(identity)) {
        return;
    }
    std::shared_ptr<const platform::OpenFolder> folder = reader->Folder();
    stack_.push_back(Frame{std::move(path), identity, std::move(reader), std::move(folder), {}, 0});
}

// Identities are compared because a link cycle gives a new, longer path on every turn. Only the
// current chain is looked at, so a folder reached through two sibling links is walked twice.
bool FolderSearch::IsAncestor(const platform::FileIdentity& identity) const {
    return std::any_of(stack_.begin(), stack_.end(),
                       [&](const Frame& frame) { return frame.identity == identity; });
}

bool FolderSearch::Next(PathString& path) {
    FoundFile file;
    if (!Next(file)) {
        return false;
    }
    path = std::move(file.path);
    return true;
}

bool FolderSearch::Next(FoundFile& file) {
    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        if (frame.reader) {
            while (frame.reader->Next(entry_)) {
                if (entry_.kind == platform::EntryKind::File && MatchesVtfMask(entry_.name)) {
                    file.path = JoinPath(frame.path, entry_.name);
                    // The name is the tail of the joined path: a path of 12 characters ending in
                    // "a.vtf" gives 12 - 5 = 7.
                    file.nameOffset = file.path.size() - entry_.name.size();
                    file.folder = frame.folder;
                    file.listedAsFile = entry_.listedAsFile;
                    file.identity = entry_.identity;
                    return true;
                }
                if (entry_.kind == platform::EntryKind::Directory && !entry_.hidden &&
                    !IsDotEntry(entry_.name)) {
                    frame.subfolders.push_back(std::move(entry_.name));
                }
            }
            // Released before any subfolder is entered, so no parent's reader stays open during
            // the descent. The null reader also sends later passes straight to the subfolders.
            frame.reader.reset();
            frame.folder.reset();  // files already handed out keep it open as long as they need
        }
        if (frame.nextSubfolder < frame.subfolders.size()) {
            PathString child = JoinPath(frame.path, frame.subfolders[frame.nextSubfolder]);
            // The name is no longer needed; free it as the walk moves on.
            PathString().swap(frame.subfolders[frame.nextSubfolder]);
            // Advanced before the descent, so that once the child's frame is popped the walk goes
            // on with the next sibling.
            ++frame.nextSubfolder;
            Enter(std::move(child));  // may reallocate the stack: frame is stale now
            continue;
        }
        stack_.pop_back();
    }
    return false;
}

}  // namespace ostrevel
