#include "folder_search.h"

#include "path_join.h"
#include "vtf_name.h"

namespace ostrevel {
namespace {

bool IsDotEntry(PathView name) { return name == OSTREVEL_PATH(".") || name == OSTREVEL_PATH(".."); }

}  // namespace

FolderSearch::FolderSearch(platform::FileSystem& fileSystem, PathView folder,
                           SearchOptions options)
    : fileSystem_(fileSystem), options_(options) {
    // The chosen folder is searched whatever its attributes.
    Enter(TrimTrailingSeparators(folder), nullptr, {});
}

FolderSearch::~FolderSearch() = default;

void FolderSearch::Enter(PathString path, const platform::OpenFolder* parent,
                         const PathString& name) {
    std::unique_ptr<platform::DirectoryReader> reader =
        parent != nullptr ? fileSystem_.OpenSubdirectory(*parent, name.c_str(), path)
                          : fileSystem_.OpenDirectory(path);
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
    stack_.push_back(Frame{std::move(path), std::move(reader), std::move(folder), {}, 0});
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
                } else if (options_.removeStaleTemporaries && frame.folder &&
                           fileSystem_.IsTemporaryName(entry_.name)) {
                    fileSystem_.RemoveStaleTemporary(*frame.folder, entry_.name.c_str());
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
            // The parent stays open on the frame while its subfolders wait.
            const std::shared_ptr<const platform::OpenFolder> parent = frame.folder;
            Enter(std::move(child), parent.get(), name);  // may reallocate the stack: frame is stale
            continue;
        }
        stack_.pop_back();
    }
}

}  // namespace ostrevel
