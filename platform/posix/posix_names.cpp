/*
 * Finds the folder a file's name lives in, makes new files there and moves names within it. Once
 * LocateName has the folder open, the work goes through its descriptor, so renaming a parent
 * folder meanwhile does not lead it elsewhere. CreatePosixScratchFile chains LocateName and
 * CreateNewFile, then drops any name the new file got. Functions that return only a bool or an
 * empty optional leave the cause in errno, to be read before the next system call.
 */
#include "posix_names.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "../temporary_name.h"
#include "posix_open_file.h"
#include "posix_replacement.h"

namespace ostrevel::platform {

std::string NextTemporaryName() {
    // The step is odd, so the 64-bit counter takes 2^64 calls to repeat. A forked child inherits
    // the counter's value; its own process ID keeps its next name apart from the parent's.
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    return platform::TemporaryName(counter.fetch_add(0x9E3779B97F4A7C15u) ^
                                   static_cast<std::uint64_t>(::getpid()));
}

std::optional<FileIdentity> IdentityAt(int folderFd, const char* name) {
    struct stat status {};
    // A symbolic link is identified as itself, so one put in a file's place shows up as a
    // different identity. Any failure gives none, not just a missing name.
    if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return IdentityOf(status);
}

bool Exchange(int folderFd, const char* first, const char* second) {
    // Both names must exist, and neither is missing at any moment in between.
    return ::renameat2(folderFd, first, folderFd, second, RENAME_EXCHANGE) == 0;
}

bool RenameWithoutReplacing(int folderFd, const char* from, const char* to) {
    if (::renameat2(folderFd, from, folderFd, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    // A taken name fails with EEXIST and ends here. The fallback keeps that rule, as linkat
    // refuses an existing name too; linking before unlinking means the file is never without a
    // name.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a second name, then the first goes.
    return ::linkat(folderFd, from, folderFd, to, 0) == 0 && ::unlinkat(folderFd, from, 0) == 0;
}

bool SameChangeTime(const struct stat& a, const struct stat& b) {
    // Nanoseconds count as well, or two changes within one second would look like none.
    return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::optional<NameInFolder> LocateName(const FileRef& file) {
    NameInFolder located;
    if (file.folder) {
        located.folder = file.folder;
        located.name = file.Name();
        located.pathPrefix = file.path.substr(0, file.nameOffset);
        return located;
    }
    const std::string& path = file.path;
    const std::size_t slash = path.rfind('/');
    // "a.txt" gives the folder "." and an empty prefix, "/a.txt" gives "/" for both, and
    // "x/y/a.txt" gives "x/y" with the prefix "x/y/". A path ending in a slash leaves no name and
    // is turned down below.
    const std::string parent =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    located.name = slash == std::string::npos ? path : path.substr(slash + 1);
    located.pathPrefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    located.own.Reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!located.own || located.name.empty()) {
        return std::nullopt;
    }
    return located;
}

std::error_code FolderObstacle(int folderFd) {
    // The flags first: an immutable folder also fails the access check, with
    // words that say less.
    int flags = 0;
    // A file system that cannot report flags fails the ioctl, which is no obstacle in itself: the
    // access check then decides.
    if (::ioctl(folderFd, FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        return Reason::FolderAppendOnly;
    }
    if (::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0 && errno != ENOSYS) {
        return LastSystemError();
    }
    return {};
}

std::error_code ChangeSince(const struct stat& before, const struct stat& now,
                            bool compareChangeTime) {
    // One name fewer: saved by another program under its name (a rename
    // over it), or deleted; one more: linked.
    if (now.st_nlink < before.st_nlink) {
        // The link count is compared before the change time, which a rename or link also moves, so
        // that the more telling reason is reported.
        return Reason::ReplacedDuringChange;
    }
    if (now.st_nlink != before.st_nlink) {
        return Reason::LinkedDuringChange;
    }
    if (now.st_uid != before.st_uid || now.st_gid != before.st_gid ||
        now.st_mode != before.st_mode) {
        return Reason::AttributesChanged;
    }
    if (compareChangeTime && !SameChangeTime(now, before)) {
        return Reason::ModifiedDuringChange;
    }
    return {};
}

bool CanLinkAnonymous() {
    return ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
}

NewFile CreateNewFile(int folderFd) {
    if (CanLinkAnonymous()) {
        // Only the owner gets access for now; the mode does not come from any original file.
        UniqueFd fd(::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (fd) {
            return {std::move(fd), {}, 0};
        }
        // Not a failure: a file system without unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            return {UniqueFd(), {}, errno};
        }
    }
    // Only a name collision is worth another try with a fresh name; O_EXCL makes sure an existing
    // file is never opened instead.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temporary = NextTemporaryName();
        UniqueFd fd(::openat(folderFd, temporary.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                             S_IRUSR | S_IWUSR));
        if (fd) {
            return {std::move(fd), std::move(temporary), 0};
        }
        if (errno != EEXIST) {
            return {UniqueFd(), {}, errno};
        }
    }
    return {UniqueFd(), {}, EEXIST};
}

OpenResult CreatePosixScratchFile(const FileRef& beside) {
    std::optional<NameInFolder> folder = LocateName(beside);
    if (!folder) {
        return {OpenStatus::Failed, nullptr, LastSystemError()};
    }
    NewFile created = CreateNewFile(folder->Fd());
    if (!created.fd) {
        return {OpenStatus::Failed, nullptr, SystemError(created.error)};
    }
    // Made with O_EXCL a moment ago: the name is ours to take away.
    if (!created.temporary.empty() && ::unlinkat(folder->Fd(), created.temporary.c_str(), 0) != 0) {
        const std::error_code error = LastSystemError();
        return {OpenStatus::Failed, nullptr, error};
    }
    // The open descriptor alone keeps the nameless file alive, and its space is freed once the
    // last descriptor closes.
    return {OpenStatus::Opened, std::make_unique<PosixOpenFile>(std::move(created.fd)), {}};
}

}  // namespace ostrevel::platform
