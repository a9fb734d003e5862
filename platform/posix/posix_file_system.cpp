#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "../failure_reason.h"
#include "../file_system.h"
#include "posix_open_file.h"
#include "posix_replacement.h"
#ifdef OSTREVEL_HAVE_IO_URING
#include "uring_file_opener.h"
#endif
#include "unique_fd.h"

namespace ostrevel::platform {
namespace {

EntryKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryKind::File;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::Folder;
    }
    return EntryKind::Other;
}

// Lists the folder's own descriptor with getdents64, a buffer at a time: no
// second descriptor and none of the calls a DIR stream makes to set itself up.
// The descriptor stays with the folder, which its files are opened in.
class PosixFolderReader final : public FolderReader {
public:
    PosixFolderReader(FileIdentity identity, std::shared_ptr<const PosixFolder> folder)
        : identity_(identity), folder_(std::move(folder)) {}

    bool Next(FolderEntry& entry) override {
        if (next_ == filled_ && !Refill()) {
            return false;
        }
        // Only the fields before the name are copied: a record ends with its
        // name, and its room for the name is not cleared either.
        dirent64 found;
        std::memcpy(&found, listing_.get() + next_, offsetof(dirent64, d_name));
        const char* name =
            reinterpret_cast<const char*>(listing_.get() + next_) + offsetof(dirent64, d_name);
        next_ += found.d_reclen;
        entry.name.assign(name);
        entry.hidden = name[0] == '.';
        entry.listedAsFile = found.d_type == DT_REG;
        entry.viaLink = found.d_type == DT_LNK;
        entry.identity.reset();
        switch (found.d_type) {
            case DT_REG:
                entry.kind = EntryKind::File;
                // A file lies on its folder's device (a file is no mount point).
                entry.identity =
                    FileIdentity{identity_.device, static_cast<std::uint64_t>(found.d_ino)};
                break;
            case DT_DIR:
                entry.kind = EntryKind::Folder;
                break;
            case DT_LNK:
            case DT_UNKNOWN:
                Classify(name, found.d_type == DT_UNKNOWN, entry);
                break;
            default:
                entry.kind = EntryKind::Other;
                break;
        }
        return true;
    }

    std::error_code Error() const override { return error_; }
    FileIdentity Identity() const override { return identity_; }
    std::shared_ptr<const OpenFolder> Folder() const override { return folder_; }

private:
    // As much as a DIR stream reads at a time.
    static constexpr std::size_t ListingBytes = 32768;

    bool Refill() {
        if (ended_) {
            return false;
        }
        if (!listing_) {
            // Not cleared first: only what the system fills in is read.
            listing_ = std::make_unique_for_overwrite<std::byte[]>(ListingBytes);
        }
        ssize_t read = 0;
        do {
            read = ::getdents64(FdOf(*folder_), listing_.get(), ListingBytes);
        } while (read < 0 && errno == EINTR);
        if (read <= 0) {
            if (read < 0) {
                error_ = LastSystemError();
            }
            ended_ = true;
            return false;
        }
        next_ = 0;
        filled_ = static_cast<std::size_t>(read);
        return true;
    }

    // Links are followed; a dangling one leads nowhere.
    void Classify(const char* name, bool typeUnknown, FolderEntry& entry) {
        const int folder = FdOf(*folder_);
        struct stat status {};
        if (typeUnknown && ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.viaLink = S_ISLNK(status.st_mode);
        }
        if (::fstatat(folder, name, &status, 0) == 0) {
            entry.kind = KindOf(status.st_mode);
            entry.identity = IdentityOf(status);
        } else {
            entry.kind = EntryKind::Other;
        }
    }

    FileIdentity identity_;
    std::shared_ptr<const PosixFolder> folder_;
    std::unique_ptr<std::byte[]> listing_;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;
    std::error_code error_;
};

FolderOpening ReadOpenedFolder(UniqueFd fd) {
    if (!fd) {
        return {nullptr, LastSystemError()};
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        return {nullptr, LastSystemError()};
    }
    return {std::make_unique<PosixFolderReader>(IdentityOf(status),
                                                std::make_shared<const PosixFolder>(std::move(fd))),
            {}};
}

constexpr int FolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

#ifdef OSTREVEL_HAVE_IO_URING
// OSTREVEL_IO_URING=0 opens files on plain threads, as where io_uring is
// unavailable: a diagnostic, to compare the two paths in one binary.
bool UringWanted() {
    const char* setting = std::getenv("OSTREVEL_IO_URING");
    return setting == nullptr || std::string_view(setting) != "0";
}
#endif

class PosixFileSystem final : public FileSystem {
public:
    FolderOpening ListFolder(const PathString& path) override {
        return ReadOpenedFolder(UniqueFd(::open(path.c_str(), FolderOpenFlags)));
    }

    FolderOpening ListSubfolder(const OpenFolder& parent, const PathChar* name,
                                const PathString& /*path*/) override {
        const int parentFd = FdOf(parent);
        return ReadOpenedFolder(UniqueFd(::openat(parentFd, name, FolderOpenFlags)));
    }

    OpenResult OpenExclusive(const FileRef& file) override {
        const int folder = FolderFdOf(file);
        const char* name = NameIn(file);
        UniqueFd fd(::openat(folder, name, ExclusiveOpenFlags));
        if (!fd) {
            return ClassifyFailedOpen(folder, name, errno);
        }
        return CheckAndLock(std::move(fd), file.listedAsFile);
    }

#ifdef OSTREVEL_HAVE_IO_URING
    std::unique_ptr<FileOpener> CreateFileOpener() override {
        std::unique_ptr<FileOpener> opener = UringWanted() ? CreateUringFileOpener() : nullptr;
        return opener ? std::move(opener) : FileSystem::CreateFileOpener();
    }
#endif

    PathLookup KindOfPath(const PathString& path) override {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            const int error = errno;
            // Only these say that the path leads nowhere; anything else
            // (EACCES, ELOOP, EIO) is the system refusing to look.
            const bool missing = error == ENOENT || error == ENOTDIR;
            return {missing ? PathKind::Missing : PathKind::Unknown, SystemError(error)};
        }
        return {S_ISDIR(status.st_mode) ? PathKind::Folder : PathKind::NotFolder, {}};
    }

    bool IsSymbolicLink(const FileRef& file) override {
        struct stat status {};
        return ::fstatat(FolderFdOf(file), NameIn(file), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(status.st_mode);
    }

    NameFacts LookAtName(const FileRef& file) override {
        struct stat status {};
        if (::fstatat(FolderFdOf(file), NameIn(file), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            return {std::nullopt, 0, false,
                    error == ENOENT ? std::error_code() : SystemError(error)};
        }
        return {IdentityOf(status),
                static_cast<std::uint64_t>(status.st_nlink),
                S_ISLNK(status.st_mode),
                {}};
    }

    OpenResult CreateScratchFile(const FileRef& beside) override {
        return CreatePosixScratchFile(beside);
    }

    ReplacementCheck CheckReplacement(const FileRef& file, OpenFile& original) override {
        return CheckPosixReplacement(file, original);
    }

    ReplacementStart CreateReplacement(const FileRef& file, OpenFile& original) override {
        return CreatePosixReplacement(file, original);
    }

    std::error_code SizeLimitError(std::uint64_t size) override {
        return PosixSizeLimitError(size);
    }
};

}  // namespace

FileSystem& NativeFileSystem() {
    static PosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace ostrevel::platform
