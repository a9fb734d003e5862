#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "failure_reason.h"
#include "file_ref.h"
#include "path_string.h"

namespace ostrevel::platform {

enum class EntryKind {
    File,    // a regular file, or a link that leads to one
    Folder,  // a folder, or a link or junction that leads to one
    Other,   // pipes, devices, sockets, dangling links: never opened
};

struct FolderEntry {
    PathString name;
    EntryKind kind = EntryKind::Other;
    // Hidden or system folder (Windows attributes; a leading dot on POSIX).
    bool hidden = false;
    // The listing itself said this is a regular file (not a link followed),
    // so opening it needs no second look at its type.
    bool listedAsFile = false;
    // The entry is a symbolic link, followed to what it names.
    bool viaLink = false;
    // Which file this is, where the listing tells it without another call;
    // two names of one file (links) have the same identity.
    std::optional<FileIdentity> identity;
};

class FolderReader {
public:
    virtual ~FolderReader() = default;
    // The next entry in the operating system's order, "." and ".." included;
    // false when the folder has no more entries or can no longer be read.
    virtual bool Next(FolderEntry& entry) = 0;
    // After Next said false: why the listing broke off instead of reaching its
    // end; no error when it reached its end.
    virtual std::error_code Error() const { return {}; }
    virtual FileIdentity Identity() const = 0;
    // The folder being read, for opening its files and subfolders by name;
    // null when the system offers no such thing. It stays usable after the
    // reader is gone.
    virtual std::shared_ptr<const OpenFolder> Folder() const { return nullptr; }
};

// A folder opened for listing, or why it could not be.
struct FolderOpening {
    std::unique_ptr<FolderReader> reader;
    std::error_code error;  // set when reader is null
};

// What a read or a write did: the bytes transferred, or the system's error.
// No bytes and no error: the file ends there.
struct IoResult {
    std::size_t bytes = 0;
    std::error_code error;
};

// What the system says of an open file, asked of the handle, not the path.
struct FileFacts {
    std::uint64_t size = 0;
    bool regular = true;      // a regular file, not a device or anything else
    std::uint64_t links = 1;  // names the file has (hard links)
    FileIdentity identity;
};

struct FactsResult {
    std::optional<FileFacts> facts;
    std::error_code error;  // set when facts is empty
};

// Whether anyone else may be using a file that is about to change.
enum class SharingGuard {
    Exclusive,  // nobody else has it open, and nobody can until it is closed
    InUse,      // another program has it open
    Unknown,    // the system cannot tell (not the owner, a network file system)
};

// A write in place that would lose something the system strips from a file on
// any write, and that cannot be put back: the reason, in plain words. Or the
// system's error when the write or the restoring failed.
struct InPlaceResult {
    std::string obstacle;
    std::error_code error;
};

// A file opened for reading and writing that no other handle shares.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    virtual IoResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) = 0;
    virtual IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) = 0;
    virtual FactsResult Facts() = 0;
    // Called before the file is read for a change. Where the system can tell,
    // makes sure nobody else has the file open now, and holds others off until
    // it is closed (a write lease on Linux). Share mode 0 does this at the
    // open on Windows.
    virtual SharingGuard GuardAgainstSharing() { return SharingGuard::Exclusive; }
    // Writes `data` at `offset` of this very file and keeps what a write
    // strips (file capabilities, set-user-ID and set-group-ID bits): they are
    // put back, or, where they cannot be, nothing is written and the obstacle
    // says why.
    virtual InPlaceResult WriteInPlace(std::uint64_t offset, std::span<const std::byte> data) {
        // A write that falls short is followed by one that says why.
        while (!data.empty()) {
            const IoResult written = WriteAt(offset, data);
            if (written.error || written.bytes == 0) {
                return {{},
                        written.error ? written.error : std::make_error_code(std::errc::io_error)};
            }
            offset += written.bytes;
            data = data.subspan(written.bytes);
        }
        return {};
    }
    // The obstacle WriteInPlace would meet, predicted without writing.
    virtual std::string InPlaceObstacle() { return {}; }
    // Puts what was written on the disk before anything that depends on it
    // is written elsewhere.
    virtual std::error_code Flush() { return {}; }
    // Cuts the file to `size` bytes, as when what was added to it is taken
    // back.
    virtual std::error_code Truncate(std::uint64_t /*size*/) {
        return std::make_error_code(std::errc::operation_not_supported);
    }
    // Whether what GuardAgainstSharing took still holds: nobody has opened the
    // file since (on Linux an open makes the kernel break the lease, and it
    // takes the lease back after lease-break-time). True where nothing was
    // taken or share mode 0 keeps everyone out.
    virtual bool GuardIntact() { return true; }
};

// How a swap ended.
enum class CommitStatus {
    Committed,
    Failed,           // nothing swapped; the original is unchanged (error says why)
    ChangedByOthers,  // another program changed, replaced or opened the file
                      // meanwhile: nothing swapped, it is as they left it
    Obstacle,         // the new file could not be given all the original keeps
};

struct CommitResult {
    CommitStatus status = CommitStatus::Failed;
    std::error_code error;  // for Failed and ChangedByOthers
    std::string obstacle;   // for Obstacle, in plain words
    // Where the file that held the name before the swap now is, when the way
    // back could not give it its name again: beside it, under a name that
    // says what it is. Empty when nothing was left anywhere but its own name.
    PathString keptOriginal;
};

// A new file written beside an existing one, which takes the existing one's
// place in a single step. Destroyed before a successful Commit, it deletes
// itself and the original stays as it was. It is never left behind by a run
// that is killed, but for the instant of the swap itself: it has no name, or
// the system deletes it, until then.
class ReplacementFile {
public:
    virtual ~ReplacementFile() = default;
    virtual IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) = 0;
    // After the last write: gives the new file the original's owner, access
    // rights and attributes and checks them, flushes it to disk and swaps it
    // in for the file that was opened and read, never for whatever the name
    // leads to by then. It takes the original's open handle and releases it
    // at the moment the system needs: before the swap on Windows, which cannot
    // replace a file held without sharing; after it on POSIX, so that the
    // guard covers the swap. Unless Committed, the original is unchanged and
    // the new file is gone; where the swap had to be undone and another
    // program had taken the name meanwhile, the name is theirs and the
    // original is kept beside it (keptOriginal).
    virtual CommitResult Commit(std::unique_ptr<OpenFile> original) = 0;
};

// The start of a replacement: the new file; or why the original cannot be
// replaced without losing something (obstacle); or the system's error.
struct ReplacementStart {
    std::unique_ptr<ReplacementFile> file;
    std::string obstacle;
    std::error_code error;
};

// What a replacement would meet, predicted without writing anything.
struct ReplacementCheck {
    std::string obstacle;
    std::error_code error;
};

// What a name leads to now, links not followed.
struct NameFacts {
    std::optional<FileIdentity> identity;  // empty: nothing has the name, or see error
    std::uint64_t links = 0;               // names of the file it leads to
    bool symbolicLink = false;             // the name is a link (or another reparse point)
    std::error_code error;                 // why the system would not say
};

// Unknown: the system would not say (access denied to a folder on the way,
// a device not ready); the error says why.
enum class PathKind { Missing, Folder, NotFolder, Unknown };

struct PathLookup {
    PathKind kind = PathKind::Missing;
    std::error_code error;  // for Missing and Unknown
};

enum class OpenStatus { Opened, NotRegularFile, Failed };

struct OpenResult {
    OpenStatus status = OpenStatus::Failed;
    std::unique_ptr<OpenFile> file;
    std::error_code error;  // for Failed
};

// One file of a batch that is opened and read together: which file, where its
// first bytes go, and what came of it.
struct BatchedOpen {
    const FileRef* file = nullptr;
    std::span<std::byte> header;  // filled with the file's first bytes

    OpenResult opened;
    IoResult headerRead;
};

// Opens files as OpenExclusive does and reads their first bytes, a batch at a
// time, on one thread. Where the system can, all the opens of a batch cost one
// call into it, and so do all the reads and all the closes. Every file it
// opened must be closed (its OpenFile gone) before the opener goes.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    virtual void OpenAndRead(std::span<BatchedOpen> files) = 0;
    // How many files to open before they are handled and closed: as many as
    // one call into the system can open, and no more, so that few are open
    // at once.
    virtual std::size_t FilesAtOnce() const { return 1; }
    // Closes at once the files that are done with but whose closing waits for
    // the next batch.
    virtual void FlushCloses() {}
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual FolderOpening ListFolder(const PathString& path) = 0;
    // A subfolder `name` of an open folder; `path` is the whole path, for
    // systems that have no open folders. Opening by name in the parent has no
    // limit on the length of the whole path.
    virtual FolderOpening ListSubfolder(const OpenFolder& /*parent*/, const PathChar* /*name*/,
                                        const PathString& path) {
        return ListFolder(path);
    }
    // Opens an existing regular file for reading and writing with no sharing:
    // by its name in its open folder where it has one, by its path otherwise.
    // Anything that is not a regular file is reported and left closed.
    virtual OpenResult OpenExclusive(const FileRef& file) = 0;
    // What the path names, links followed.
    virtual PathLookup KindOfPath(const PathString& path) = 0;
    // Whether the file's own name is a symbolic link (or, on Windows, another
    // reparse point), whatever the listing said.
    virtual bool IsSymbolicLink(const FileRef& /*file*/) { return false; }
    // Which file the name leads to now, links not followed: asked right
    // before a change is committed, so that a name another program gave to
    // another file meanwhile is seen.
    virtual NameFacts LookAtName(const FileRef& /*file*/) {
        return {std::nullopt, 0, false, std::make_error_code(std::errc::operation_not_supported)};
    }
    // A file of our own with no name, for bytes that must wait before they go
    // where they belong, in the folder of `beside` (the same disk): deleted by
    // the system when it is closed, or when the process ends however it ends.
    virtual OpenResult CreateScratchFile(const FileRef& /*beside*/) {
        return {OpenStatus::Failed, nullptr,
                std::make_error_code(std::errc::operation_not_supported)};
    }
    // An opener for one thread; by default one file after the other.
    virtual std::unique_ptr<FileOpener> CreateFileOpener();
    // What CreateReplacement would meet for the open file `original`: an
    // obstacle (owner, group, access rights or attributes that a new file
    // could not take), or the system's error (a folder that cannot take a new
    // file). Nothing is written.
    virtual ReplacementCheck CheckReplacement(const FileRef& /*file*/, OpenFile& /*original*/) {
        return {};
    }
    // Starts the replacement of the open file `original` found as `file`,
    // under a temporary name in the same folder that never matches "*.vtf". A
    // file system that cannot replace files always fails.
    virtual ReplacementStart CreateReplacement(const FileRef& /*file*/, OpenFile& /*original*/) {
        return {nullptr, {}, std::make_error_code(std::errc::operation_not_supported)};
    }
    // File too large when this process may not write a file of `size`
    // bytes (a file-size limit); no error otherwise. Asked before a write,
    // by the dry run as by the run.
    virtual std::error_code SizeLimitError(std::uint64_t /*size*/) { return {}; }
};

// The implementation for the system the program runs on.
FileSystem& NativeFileSystem();

}  // namespace ostrevel::platform
