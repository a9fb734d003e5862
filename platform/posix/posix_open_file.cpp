#include "posix_open_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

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

PosixOpenFile::~PosixOpenFile() {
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

std::optional<std::uint64_t> PosixOpenFile::Size() {
    struct stat status {};
    if (::fstat(fd_.Get(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

OpenStatus CheckAndLock(int fd, bool listedAsFile) {
    // What the listing already answered is not asked again: one call less for
    // nearly every file.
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
