#include "posix_replacement.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>

#include "posix_metadata.h"
#include "posix_open_file.h"
#include "unique_fd.h"

namespace ostrevel::platform {
namespace {

constexpr std::string_view TemporaryPrefix = ".ostrevel-";
constexpr std::string_view TemporarySuffix = ".tmp";
constexpr std::size_t TemporaryDigits = 16;
// A temporary this old that nobody holds is not being written.
constexpr std::time_t StaleAfterSeconds = 60;

std::string TemporaryName() {
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    const std::uint64_t value =
        (counter.fetch_add(0x9E3779B97F4A7C15u) ^ static_cast<std::uint64_t>(::getpid()));
    char name[32];
    std::snprintf(name, sizeof name, ".ostrevel-%016llx.tmp",
                  static_cast<unsigned long long>(value));
    return name;
}

std::optional<FileIdentity> IdentityAt(int folderFd, const char* name) {
    struct stat status {};
    if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return IdentityOf(status);
}

bool Exchange(int folderFd, const char* first, const char* second) {
    return ::renameat2(folderFd, first, folderFd, second, RENAME_EXCHANGE) == 0;
}

// The folder a file's name lives in, kept open for the swap.
struct NameInFolder {
    std::shared_ptr<const OpenFolder> folder;  // the search's, when it has one
    UniqueFd own;                              // opened here from the path otherwise
    std::string name;

    int Fd() const { return folder ? FdOf(*folder) : own.Get(); }
};

std::optional<NameInFolder> LocateName(const FileRef& file) {
    NameInFolder located;
    if (file.folder) {
        located.folder = file.folder;
        located.name = file.Name();
        return located;
    }
    const std::string& path = file.path;
    const std::size_t slash = path.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    located.name = slash == std::string::npos ? path : path.substr(slash + 1);
    located.own.Reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!located.own || located.name.empty()) {
        return std::nullopt;
    }
    return located;
}

// Why no file in the folder can be replaced, found before anything is
// written: a folder this process may not write, or one that is append-only
// or immutable (renames and deletions refused there, even to root).
std::error_code FolderObstacle(int folderFd) {
    // The flags first: an immutable folder also fails the access check, with
    // words that say less.
    int flags = 0;
    if (::ioctl(folderFd, FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) {
        return Reason::FolderAppendOnly;
    }
    if (::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0 && errno != ENOSYS) {
        return LastSystemError();
    }
    return {};
}

// What may not change about the original between the start of its
// replacement and the swap: another name, another owner or mode. Its status
// change time covers everything else (attributes, ACLs, a write by a program
// the lease could not hold off), except across the swap, which sets it.
std::error_code ChangeSince(const struct stat& before, const struct stat& now,
                            bool compareChangeTime) {
    if (now.st_nlink != before.st_nlink) {
        return Reason::LinkedDuringChange;
    }
    if (now.st_uid != before.st_uid || now.st_gid != before.st_gid ||
        now.st_mode != before.st_mode) {
        return Reason::AttributesChanged;
    }
    if (compareChangeTime && (now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                              now.st_ctim.tv_nsec != before.st_ctim.tv_nsec)) {
        return Reason::ModifiedDuringChange;
    }
    return {};
}

class PosixReplacementFile final : public ReplacementFile {
public:
    PosixReplacementFile(NameInFolder target, std::string temporary, UniqueFd fd,
                         PosixOpenFile& originalFile, const struct stat& original)
        : target_(std::move(target)),
          temporary_(std::move(temporary)),
          fd_(std::move(fd)),
          originalFile_(originalFile),
          original_(original) {}
    ~PosixReplacementFile() override {
        if (!finished_) {
            RemoveOurs();
        }
    }
    PosixReplacementFile(const PosixReplacementFile&) = delete;
    PosixReplacementFile& operator=(const PosixReplacementFile&) = delete;

    IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return WriteAtOffset(fd_.Get(), offset, data);
    }

    // `owner` owns the original this replacement was started for (directly,
    // or wrapped): it is closed once the swap is done.
    CommitResult Commit(std::unique_ptr<OpenFile> owner) override {
        PosixOpenFile* original = &originalFile_;
        // After the last write of the content, which would clear capabilities
        // and set-id bits, and checked before anything is swapped.
        if (std::string obstacle = CopyMetadata(original->Fd(), original_, fd_.Get());
            !obstacle.empty()) {
            return {CommitStatus::Obstacle, {}, std::move(obstacle)};
        }
        if (::fsync(fd_.Get()) != 0) {
            return Failed(LastSystemError());
        }
        if (std::string obstacle = CheckMetadata(original->Fd(), original_, fd_.Get());
            !obstacle.empty()) {
            return {CommitStatus::Obstacle, {}, std::move(obstacle)};
        }
        if (const std::error_code changed = Unchanged(*original, true)) {
            return Changed(changed);
        }

        const int folder = target_.Fd();
        const char* name = target_.name.c_str();
        const char* temporary = temporary_.c_str();
        if (!Exchange(folder, temporary, name)) {
            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
                return Failed(LastSystemError());
            }
            return RenameOver(*original, std::move(owner));
        }
        // The name now holds the new file and the temporary name whatever the
        // name held a moment ago: it must be the file that was read.
        if (IdentityAt(folder, temporary) != IdentityOf(original_)) {
            Undo();
            return Changed(Reason::ReplacedDuringChange);
        }
        // The new name reaches the disk with the folder. A failure here
        // leaves a complete file either way, so it is not reported.
        ::fsync(folder);
        // An open that found the name before the swap has the old file, and
        // waits on the lease. The lease is let go and taken again: whoever
        // waited gets in, and then the lease is refused. Either way the swap
        // is undone and their file is under its name again.
        if (const std::error_code changed = Unchanged(*original, false)) {
            Undo();
            return Changed(changed);
        }
        if (!original->RenewLease()) {
            Undo();
            return Changed(Reason::OpenedDuringChange);
        }
        ::unlinkat(folder, temporary, 0);
        finished_ = true;
        owner.reset();
        return {CommitStatus::Committed, {}, {}};
    }

private:
    static CommitResult Failed(std::error_code error) { return {CommitStatus::Failed, error, {}}; }
    static CommitResult Changed(std::error_code reason) {
        return {CommitStatus::ChangedByOthers, reason, {}};
    }

    // Whether the original is as it was when the replacement began, and
    // nobody has opened it since.
    std::error_code Unchanged(PosixOpenFile& original, bool compareChangeTime) const {
        struct stat now {};
        if (::fstat(original.Fd(), &now) != 0) {
            return LastSystemError();
        }
        if (std::error_code changed = ChangeSince(original_, now, compareChangeTime)) {
            return changed;
        }
        if (!original.LeaseIntact()) {
            return Reason::OpenedDuringChange;
        }
        return {};
    }

    // A file system that cannot exchange two names (some network and FUSE
    // file systems): the name is checked, then renamed over. The README names
    // the short window this leaves.
    CommitResult RenameOver(PosixOpenFile& original, std::unique_ptr<OpenFile> owner) {
        const int folder = target_.Fd();
        if (IdentityAt(folder, target_.name.c_str()) != IdentityOf(original_)) {
            return Changed(Reason::ReplacedDuringChange);
        }
        if (const std::error_code changed = Unchanged(original, true)) {
            return Changed(changed);
        }
        if (::renameat(folder, temporary_.c_str(), folder, target_.name.c_str()) != 0) {
            return Failed(LastSystemError());
        }
        finished_ = true;
        owner.reset();
        ::fsync(folder);
        return {CommitStatus::Committed, {}, {}};
    }

    // Puts the original back under its name, then deletes the new file.
    void Undo() {
        const int folder = target_.Fd();
        Exchange(folder, temporary_.c_str(), target_.name.c_str());
        ::fsync(folder);
        RemoveOurs();
    }

    // Only our own file is deleted, even if the name moved on again.
    void RemoveOurs() {
        finished_ = true;
        struct stat ours {};
        if (::fstat(fd_.Get(), &ours) != 0 ||
            IdentityAt(target_.Fd(), temporary_.c_str()) != IdentityOf(ours)) {
            return;
        }
        if (::unlinkat(target_.Fd(), temporary_.c_str(), 0) != 0) {
            // A folder that refuses deletions keeps at least no content.
            ::ftruncate(fd_.Get(), 0);
        }
    }

    NameInFolder target_;
    std::string temporary_;
    UniqueFd fd_;
    PosixOpenFile& originalFile_;
    struct stat original_;
    bool finished_ = false;
};

// The open original's status; empty when it is not one of ours or cannot be
// asked (then the replacement fails rather than meets an obstacle).
std::optional<struct stat> StatusOf(OpenFile& original) {
    const auto* open = dynamic_cast<PosixOpenFile*>(&original);
    struct stat status {};
    if (open == nullptr || ::fstat(open->Fd(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

}  // namespace

bool IsPosixTemporaryName(PathView name) {
    if (name.size() != TemporaryPrefix.size() + TemporaryDigits + TemporarySuffix.size() ||
        !name.starts_with(TemporaryPrefix) || !name.ends_with(TemporarySuffix)) {
        return false;
    }
    for (const char c : name.substr(TemporaryPrefix.size(), TemporaryDigits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

ReplacementCheck CheckPosixReplacement(const FileRef& file, OpenFile& original) {
    const std::optional<struct stat> status = StatusOf(original);
    if (!status) {
        return {{}, SystemError(EINVAL)};
    }
    std::optional<NameInFolder> target = LocateName(file);
    if (!target) {
        return {{}, LastSystemError()};
    }
    if (const std::error_code error = FolderObstacle(target->Fd())) {
        return {{}, error};
    }
    return {PredictMetadataObstacle(dynamic_cast<PosixOpenFile&>(original).Fd(), *status), {}};
}

ReplacementStart CreatePosixReplacement(const FileRef& file, OpenFile& original) {
    const std::optional<struct stat> status = StatusOf(original);
    if (!status || !S_ISREG(status->st_mode)) {
        return {nullptr, {}, SystemError(EINVAL)};
    }
    const int source = dynamic_cast<PosixOpenFile&>(original).Fd();
    if (std::string obstacle = PredictMetadataObstacle(source, *status); !obstacle.empty()) {
        return {nullptr, std::move(obstacle), {}};
    }
    std::optional<NameInFolder> target = LocateName(file);
    if (!target) {
        return {nullptr, {}, LastSystemError()};
    }
    if (const std::error_code error = FolderObstacle(target->Fd())) {
        return {nullptr, {}, error};
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temporary = TemporaryName();
        UniqueFd fd(::openat(target->Fd(), temporary.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                             S_IRUSR | S_IWUSR));
        if (!fd) {
            if (errno == EEXIST) {
                continue;
            }
            return {nullptr, {}, LastSystemError()};
        }
        // Locked while it exists, so that no later run takes it for a leftover.
        ::flock(fd.Get(), LOCK_EX | LOCK_NB);
        return {std::make_unique<PosixReplacementFile>(
                    std::move(*target), std::move(temporary), std::move(fd),
                    dynamic_cast<PosixOpenFile&>(original), *status),
                {},
                {}};
    }
    return {nullptr, {}, SystemError(EEXIST)};
}

void RemoveStalePosixTemporary(int folderFd, const char* name) {
    UniqueFd fd(
        ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!fd || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        std::time(nullptr) - status.st_mtime < StaleAfterSeconds ||
        ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    // Still the file that was checked, not one put in its place since.
    if (IdentityAt(folderFd, name) == IdentityOf(status)) {
        ::unlinkat(folderFd, name, 0);
    }
}

}  // namespace ostrevel::platform
