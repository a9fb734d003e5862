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
    stack_.push_back(Frame{std::move(path), identity, std::move(reader), {}, 0});
}

bool FolderSearch::IsAncestor(const platform::FileIdentity& identity) const {
    return std::any_of(stack_.begin(), stack_.end(),
                       [&](const Frame& frame) { return frame.identity == identity; });
}

bool FolderSearch::Next(PathString& path) {
    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        if (frame.reader) {
            while (frame.reader->Next(entry_)) {
                if (entry_.kind == platform::EntryKind::File && MatchesVtfMask(entry_.name)) {
                    path = JoinPath(frame.path, entry_.name);
                    return true;
                }
                if (entry_.kind == platform::EntryKind::Directory && !entry_.hidden &&
                    !IsDotEntry(entry_.name)) {
                    frame.subfolders.push_back(std::move(entry_.name));
                }
            }
            frame.reader.reset();
        }
        if (frame.nextSubfolder < frame.subfolders.size()) {
            PathString child = JoinPath(frame.path, frame.subfolders[frame.nextSubfolder]);
            // The name is no longer needed; free it as the walk moves on.
            PathString().swap(frame.subfolders[frame.nextSubfolder]);
            ++frame.nextSubfolder;
            Enter(std::move(child));  // may reallocate the stack: frame is stale now
            continue;
        }
        stack_.pop_back();
    }
    return false;
}

}  // namespace ostrevel
