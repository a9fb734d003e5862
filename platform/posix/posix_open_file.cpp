#include "posix_open_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

namespace ostrevel::platform {

off_t ToOffset(std::uint64_t offset) {
    return offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())
               ? std::numeric_limits<off_t>::max()
               : static_cast<off_t>(offset);
}

std::size_t WriteAtOffset(int fd, std::uint64_t offset, std::span<const std::byte> data) {
    const ssize_t count = ::pwrite(fd, data.data(), data.size(), ToOffset(offset));
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

FileIdentity IdentityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

PosixOpenFile::~PosixOpenFile() {
    if (leased_) {
        // The lease goes with the last close anyway; released first, so that
        // a program waiting on it need not wait for a batched close.
        ::fcntl(fd_.Get(), F_SETLEASE, F_UNLCK);
    }
    if (closer_ != nullptr && fd_) {
        closer_->Close(fd_.Release());
    }
}

std::size_t PosixOpenFile::ReadAt(std::uint64_t offset, std::span<std::byte> buffer) {
    const ssize_t count = ::pread(fd_.Get(), buffer.data(), buffer.size(), ToOffset(offset));
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::size_t PosixOpenFile::WriteAt(std::uint64_t offset, std::span<const std::byte> data) {
    return WriteAtOffset(fd_.Get(), offset, data);
}

std::optional<FileFacts> PosixOpenFile::Facts() {
    struct stat status {};
    if (::fstat(fd_.Get(), &status) != 0) {
        return std::nullopt;
    }
    return FileFacts{static_cast<std::uint64_t>(status.st_size), S_ISREG(status.st_mode),
                     static_cast<std::uint64_t>(status.st_nlink), IdentityOf(status)};
}

SharingGuard PosixOpenFile::GuardAgainstSharing() {
    if (leased_) {
        return SharingGuard::Exclusive;
    }
    // A write lease is refused while any other descriptor has the file open,
    // and makes later opens wait until it is released.
    if (::fcntl(fd_.Get(), F_SETLEASE, F_WRLCK) == 0) {
        leased_ = true;
        return SharingGuard::Exclusive;
    }
    // EAGAIN: somebody has it open. EACCES, EPERM: neither owner nor
    // privileged; EINVAL: a file system without leases. Those cannot tell.
    return errno == EAGAIN || errno == EBUSY ? SharingGuard::InUse : SharingGuard::Unknown;
}

int FolderFdOf(const FileRef& file) {
    return file.folder ? FdOf(*file.folder) : AT_FDCWD;
}

const char* NameIn(const FileRef& file) {
    return file.folder ? file.Name() : file.path.c_str();
}

OpenStatus CheckAndLock(int fd, bool listedAsFile) {
    // What the listing already answered is not asked again: one call less for
    // nearly every file. The type is checked again before anything is written.
    if (!listedAsFile) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            return OpenStatus::Failed;
        }
        if (!S_ISREG(status.st_mode)) {
            return OpenStatus::NotRegularFile;
        }
    }
    // "No sharing": an advisory lock that another holder makes us fail on.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? OpenStatus::Opened : OpenStatus::Failed;
}

OpenStatus ClassifyFailedOpen(int folderFd, const char* name) {
    struct stat status {};
    if (::fstatat(folderFd, name, &status, 0) == 0 && !S_ISREG(status.st_mode)) {
        return OpenStatus::NotRegularFile;
    }
    return OpenStatus::Failed;
}

}  // namespace ostrevel::platform
