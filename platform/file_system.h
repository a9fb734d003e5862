#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "path_string.h"

namespace ostrevel::platform {

enum class EntryKind {
    File,       // a regular file, or a link that leads to one
    Directory,  // a folder, or a link or junction that leads to one
    Other,      // pipes, devices, sockets, dangling links: never opened
};

// Which file or folder this is, whatever path led to it: device and inode on
// POSIX, volume serial and file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t object = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct DirectoryEntry {
    PathString name;
    EntryKind kind = EntryKind::Other;
    // Hidden or system folder (Windows attributes; a leading dot on POSIX).
    bool hidden = false;
    // The listing itself said this is a regular file (not a link followed),
    // so opening it needs no second look at its type.
    bool listedAsFile = false;
    // Which file this is, where the listing tells it without another call;
    // two names of one file (links) have the same identity.
    std::optional<FileIdentity> identity;
};

// A folder kept open while its files are handled, so that each file opens by
// its name in the folder instead of by its whole path, which the system would
// otherwise resolve again, folder by folder, for every file.
class OpenFolder {
public:
    virtual ~OpenFolder() = default;
};

class DirectoryReader {
public:
    virtual ~DirectoryReader() = default;
    // The next entry in the operating system's order, "." and ".." included;
    // false when the folder has no more entries or can no longer be read.
    virtual bool Next(DirectoryEntry& entry) = 0;
    virtual FileIdentity Identity() const = 0;
    // The folder being read, for opening its files by name; null when the
    // system offers no such thing. It stays usable after the reader is gone.
    virtual std::shared_ptr<const OpenFolder> Folder() const { return nullptr; }
};

// A file opened for reading and writing that no other handle shares.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    // Both return the number of bytes transferred; 0 on failure or at the end.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> buffer) = 0;
    virtual std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) = 0;
    // The file's length; empty when the system cannot tell. Implementations
    // that do not ask the system fall back to reading up to the end.
    virtual std::optional<std::uint64_t> Size() {
        std::byte chunk[4096];
        std::uint64_t size = 0;
        while (const std::size_t count = ReadAt(size, chunk)) {
            size += count;
        }
        return size;
    }
};

// A new file written beside an existing one, which takes the existing one's
// place in a single step. Destroyed before a successful Commit, it deletes
// itself and the original stays as it was.
class ReplacementFile {
public:
    virtual ~ReplacementFile() = default;
    virtual std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) = 0;
    // Flushes the new content to disk, gives it the original's permissions and
    // owner (attributes on Windows) and swaps it in for the original. It takes
    // the original's open handle, if any, and releases it at the moment the
    // system needs: before the swap on Windows, which cannot replace a file
    // held without sharing; after it on POSIX, so that the lock covers the
    // swap. On failure the original is unchanged and the new file is gone.
    virtual bool Commit(std::unique_ptr<OpenFile> original) = 0;
};

enum class PathKind { Missing, Directory, NotDirectory };

enum class OpenStatus { Opened, NotRegularFile, Failed };

struct OpenResult {
    OpenStatus status = OpenStatus::Failed;
    std::unique_ptr<OpenFile> file;
};

// One file of a batch that is opened and read together: which file, where its
// first bytes go, and what came of it.
struct BatchedOpen {
    const OpenFolder* folder = nullptr;  // opened in this folder by name, when set
    const PathChar* name = nullptr;      // the tail of *path
    const PathString* path = nullptr;
    bool listedAsFile = false;
    std::span<std::byte> header;  // filled with the file's first bytes

    OpenResult opened;
    std::size_t headerBytes = 0;
};

// Opens files as OpenExclusive does and reads their first bytes, a batch at a
// time, on one thread. Where the system can, all the opens of a batch cost one
// call into it, and so do all the reads and all the closes. Every file it
// opened must be closed (its OpenFile gone) before the opener goes.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    virtual void OpenAndRead(std::span<BatchedOpen> files) = 0;
    // Closes at once the files that are done with but whose closing waits for
    // the next batch.
    virtual void FlushCloses() {}
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Null when the folder does not exist or cannot be read.
    virtual std::unique_ptr<DirectoryReader> OpenDirectory(const PathString& path) = 0;
    // Opens an existing regular file for reading and writing with no sharing.
    // Anything that is not a regular file is reported and left closed.
    virtual OpenResult OpenExclusive(const PathString& path) = 0;
    // The same for a file found in an open folder: `name` is the tail of
    // `path`. `listedAsFile` is the listing's word that it is a regular file.
    virtual OpenResult OpenExclusiveIn(const OpenFolder& /*folder*/, const PathChar* /*name*/,
                                       const PathString& path, bool /*listedAsFile*/) {
        return OpenExclusive(path);
    }
    // What the path names, links followed.
    virtual PathKind KindOfPath(const PathString& path) = 0;
    // An opener for one thread; by default one file after the other.
    virtual std::unique_ptr<FileOpener> CreateFileOpener();
    // Starts the replacement of an existing file, under a temporary name in the
    // same folder that never matches "*.vtf". Null when it cannot be created;
    // a file system that cannot replace files always says so.
    virtual std::unique_ptr<ReplacementFile> CreateReplacement(const PathString& /*path*/) {
        return nullptr;
    }
};

// The implementation for the system the program runs on.
FileSystem& NativeFileSystem();

}  // namespace ostrevel::platform
