#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "path_string.h"

namespace ostrevel::platform {

// Which file or folder this is, whatever path led to it: device and inode on
// POSIX, volume serial and file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t object = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& identity) const {
        return std::hash<std::uint64_t>()(identity.object * 31 + identity.device);
    }
};

// A folder kept open while its files are handled, so that each file opens by
// its name in the folder instead of by its whole path, which the system would
// otherwise resolve again, folder by folder, for every file, and which could
// by then lead somewhere else.
class OpenFolder {
public:
    virtual ~OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    // The system's own handle of the folder: a descriptor on POSIX.
    std::intptr_t NativeHandle() const { return handle_; }

protected:
    explicit OpenFolder(std::intptr_t handle) : handle_(handle) {}

private:
    std::intptr_t handle_;
};

// One file as the search found it, carried unchanged to the open, the batch
// opener and the replacement: the path users see, and, while its folder is
// open, the way to reach it by name in that folder.
struct FileRef {
    PathString path;
    std::shared_ptr<const OpenFolder> folder;  // null: reached by its path
    std::size_t nameOffset = 0;                // where the name starts in path
    // The listing said it is a regular file itself, not a link followed to one.
    bool listedAsFile = false;
    // The name is a symbolic link: the file lives under another name.
    bool viaLink = false;
    std::optional<FileIdentity> identity;  // when the listing told it

    const PathChar* Name() const { return path.c_str() + nameOffset; }

    // A file known only by its path, as a user or a test names it.
    static FileRef AtPath(PathString path) {
        FileRef file;
        file.path = std::move(path);
        return file;
    }
};

}  // namespace ostrevel::platform
