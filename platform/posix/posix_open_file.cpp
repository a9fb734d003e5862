#include "posix_open_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "posix_metadata.h"

namespace ostrevel::platform {
namespace {

constexpr const char* CapabilityAttribute = "security.capability";
constexpr mode_t SetIdBits = S_ISUID | S_ISGID;

// The file's capabilities, which the kernel removes on any write; empty when
// it has none.
std::optional<std::vector<char>> Capabilities(int fd) {
    return AttributeValue(fd, CapabilityAttribute);
}

// The process's effective user, asked of the system once: a dry run asks for
// every file it would change, and ostrevel never changes its user. A child
// made by fork asks again, as it may change its user first (tests do).
uid_t EffectiveUser() {
    static std::atomic<std::int64_t> known{-1};
    [[maybe_unused]] static const int forgetOnFork =
        ::pthread_atfork(nullptr, nullptr, [] { known.store(-1, std::memory_order_relaxed); });
    std::int64_t user = known.load(std::memory_order_relaxed);
    if (user < 0) {
        user = ::geteuid();
        known.store(user, std::memory_order_relaxed);
    }
    return static_cast<uid_t>(user);
}

// Why a write by this process would lose what cannot be put back afterwards.
std::string WriteObstacle(int fd, const PosixOpenFile::Ownership& file) {
    const uid_t user = EffectiveUser();
    const bool root = user == 0;
    // Only a privileged process may set file capabilities again.
    if (!root && Capabilities(fd)) {
        return "its file capabilities (security.capability) would be lost";
    }
    // A process without the privilege to keep them loses the set-id bits on a
    // write; only the owner may set them again, and set-group-ID only in the
    // file's group.
    if (!root && (file.mode & SetIdBits) != 0 &&
        (file.owner != user || ((file.mode & S_ISGID) != 0 && !InGroup(file.group)))) {
        return "its set-user-ID or set-group-ID bits would be lost";
    }
    return {};
}

PosixOpenFile::Ownership OwnershipOf(const struct stat& status) {
    return {status.st_mode, status.st_uid, status.st_gid};
}

}  // namespace

off_t ToOffset(std::uint64_t offset) {
    return offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())
               ? std::numeric_limits<off_t>::max()
               : static_cast<off_t>(offset);
}

IoResult ReadAtOffset(int fd, std::uint64_t offset, std::span<std::byte> buffer) {
    for (;;) {
        const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), ToOffset(offset));
        if (count >= 0) {
            return {static_cast<std::size_t>(count), {}};
        }
        if (errno != EINTR) {
            return {0, LastSystemError()};
        }
    }
}

IoResult WriteAtOffset(int fd, std::uint64_t offset, std::span<const std::byte> data) {
    for (;;) {
        const ssize_t count = ::pwrite(fd, data.data(), data.size(), ToOffset(offset));
        if (count > 0) {
            return {static_cast<std::size_t>(count), {}};
        }
        if (count == 0) {
            return {0, SystemError(EIO)};
        }
        if (errno != EINTR) {
            return {0, LastSystemError()};
        }
    }
}

std::error_code WriteAllAt(int fd, std::uint64_t offset, std::span<const std::byte> data) {
    // A write that falls short (a disk that fills) is followed by one that
    // says why: ENOSPC, EFBIG, EDQUOT.
    while (!data.empty()) {
        const IoResult written = WriteAtOffset(fd, offset, data);
        if (written.error) {
            return written.error;
        }
        offset += written.bytes;
        data = data.subspan(written.bytes);
    }
    return {};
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

IoResult PosixOpenFile::ReadAt(std::uint64_t offset, std::span<std::byte> buffer) {
    return ReadAtOffset(fd_.Get(), offset, buffer);
}

IoResult PosixOpenFile::WriteAt(std::uint64_t offset, std::span<const std::byte> data) {
    ownership_.reset();
    return WriteAtOffset(fd_.Get(), offset, data);
}

std::error_code PosixOpenFile::Truncate(std::uint64_t size) {
    return ::ftruncate(fd_.Get(), static_cast<off_t>(size)) == 0 ? std::error_code()
                                                                 : SystemError(errno);
}

std::error_code PosixOpenFile::Flush() {
    return ::fdatasync(fd_.Get()) == 0 ? std::error_code() : SystemError(errno);
}

FactsResult PosixOpenFile::Facts() {
    struct stat status {};
    if (::fstat(fd_.Get(), &status) != 0) {
        return {std::nullopt, LastSystemError()};
    }
    ownership_ = OwnershipOf(status);
    return {FileFacts{static_cast<std::uint64_t>(status.st_size), S_ISREG(status.st_mode),
                      static_cast<std::uint64_t>(status.st_nlink), IdentityOf(status)},
            {}};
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

bool PosixOpenFile::LeaseIntact() const {
    // While an open waits for the lease, or once the kernel has taken it back,
    // it no longer reads as a write lease.
    return !leased_ || ::fcntl(fd_.Get(), F_GETLEASE) == F_WRLCK;
}

bool PosixOpenFile::RenewLease() {
    if (!leased_) {
        return true;
    }
    ::fcntl(fd_.Get(), F_SETLEASE, F_UNLCK);
    if (::fcntl(fd_.Get(), F_SETLEASE, F_WRLCK) == 0) {
        return true;
    }
    leased_ = false;
    return false;
}

std::string PosixOpenFile::InPlaceObstacle() {
    // Root puts back whatever a write strips, so there is nothing to ask.
    if (EffectiveUser() == 0) {
        return {};
    }
    // What Facts read stands, as nothing was written since: a dry run asks
    // both of every file it would change.
    if (!ownership_) {
        struct stat status {};
        if (::fstat(fd_.Get(), &status) != 0) {
            return {};
        }
        ownership_ = OwnershipOf(status);
    }
    return WriteObstacle(fd_.Get(), *ownership_);
}

InPlaceResult PosixOpenFile::WriteInPlace(std::uint64_t offset, std::span<const std::byte> data) {
    struct stat before {};
    if (::fstat(fd_.Get(), &before) != 0) {
        return {{}, LastSystemError()};
    }
    ownership_.reset();
    if (std::string obstacle = WriteObstacle(fd_.Get(), OwnershipOf(before)); !obstacle.empty()) {
        return {std::move(obstacle), {}};
    }
    const std::optional<std::vector<char>> capabilities = Capabilities(fd_.Get());
    if (const std::error_code error = WriteAllAt(fd_.Get(), offset, data)) {
        return {{}, error};
    }
    // What the write took is put back, then checked.
    struct stat after {};
    if (::fstat(fd_.Get(), &after) != 0) {
        return {{}, LastSystemError()};
    }
    if ((after.st_mode & 07777) != (before.st_mode & 07777) &&
        ::fchmod(fd_.Get(), before.st_mode & 07777) != 0) {
        return {{}, LastSystemError()};
    }
    if (capabilities && Capabilities(fd_.Get()) != capabilities &&
        ::fsetxattr(fd_.Get(), CapabilityAttribute, capabilities->data(), capabilities->size(),
                    0) != 0) {
        return {{}, LastSystemError()};
    }
    if (::fstat(fd_.Get(), &after) != 0) {
        return {{}, LastSystemError()};
    }
    if ((after.st_mode & 07777) != (before.st_mode & 07777) ||
        (capabilities && Capabilities(fd_.Get()) != capabilities)) {
        return {{}, SystemError(EPERM)};
    }
    return {};
}

int FolderFdOf(const FileRef& file) {
    return file.folder ? FdOf(*file.folder) : AT_FDCWD;
}

const char* NameIn(const FileRef& file) {
    return file.folder ? file.Name() : file.path.c_str();
}

OpenResult CheckAndLock(UniqueFd fd, bool listedAsFile, FdCloser* closer) {
    // What the listing already answered is not asked again: one call less for
    // nearly every file. The type is checked again before anything is written.
    if (!listedAsFile) {
        struct stat status {};
        if (::fstat(fd.Get(), &status) != 0) {
            return {OpenStatus::Failed, nullptr, LastSystemError()};
        }
        if (!S_ISREG(status.st_mode)) {
            return {OpenStatus::NotRegularFile, nullptr, {}};
        }
    }
    // "No sharing": an advisory lock that another holder makes us fail on.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const std::error_code error =
            errno == EWOULDBLOCK ? std::error_code(Reason::InUse) : LastSystemError();
        // Closed at once, not with a later batch: the holder may be this very
        // process under another name of the file, which must not meet it.
        return {OpenStatus::Failed, nullptr, error};
    }
    return {OpenStatus::Opened, std::make_unique<PosixOpenFile>(std::move(fd), closer), {}};
}

OpenResult ClassifyFailedOpen(int folderFd, const char* name, int error) {
    struct stat status {};
    if (::fstatat(folderFd, name, &status, 0) == 0 && !S_ISREG(status.st_mode)) {
        return {OpenStatus::NotRegularFile, nullptr, {}};
    }
    // EWOULDBLOCK from an open: a file whose lease another program holds.
    if (error == EWOULDBLOCK) {
        return {OpenStatus::Failed, nullptr, Reason::InUse};
    }
    return {OpenStatus::Failed, nullptr, SystemError(error)};
}

}  // namespace ostrevel::platform
