#include "posix_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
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

class PosixReplacementFile final : public ReplacementFile {
public:
    PosixReplacementFile(NameInFolder target, std::string temporary, UniqueFd fd,
                         FileIdentity original)
        : target_(std::move(target)),
          temporary_(std::move(temporary)),
          fd_(std::move(fd)),
          original_(original) {}
    ~PosixReplacementFile() override {
        if (!finished_) {
            ::unlinkat(target_.Fd(), temporary_.c_str(), 0);
        }
    }
    PosixReplacementFile(const PosixReplacementFile&) = delete;
    PosixReplacementFile& operator=(const PosixReplacementFile&) = delete;

    int Fd() const { return fd_.Get(); }

    std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return WriteAtOffset(fd_.Get(), offset, data);
    }

    CommitResult Commit(std::unique_ptr<OpenFile> original) override {
        if (::fsync(fd_.Get()) != 0) {
            return CommitResult::Failed;
        }
        const int folder = target_.Fd();
        const char* name = target_.name.c_str();
        const char* temporary = temporary_.c_str();
        if (!Exchange(folder, temporary, name)) {
            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
                return CommitResult::Failed;
            }
            // A file system that cannot exchange two names (some network and
            // FUSE file systems): the name is checked, then renamed over. The
            // README names the short window this leaves.
            if (IdentityAt(folder, name) != original_) {
                return CommitResult::ChangedByOthers;
            }
            if (::renameat(folder, temporary, folder, name) != 0) {
                return CommitResult::Failed;
            }
            return Finish(std::move(original));
        }
        // The name now holds the new file and the temporary name whatever the
        // name held a moment ago: it must be the file that was read.
        if (IdentityAt(folder, temporary) != original_) {
            Exchange(folder, temporary, name);
            // Only our own file is deleted, even if the name moved on again.
            struct stat ours {};
            if (::fstat(fd_.Get(), &ours) != 0 ||
                IdentityAt(folder, temporary) != IdentityOf(ours)) {
                finished_ = true;
            }
            return CommitResult::ChangedByOthers;
        }
        ::unlinkat(folder, temporary, 0);
        return Finish(std::move(original));
    }

private:
    CommitResult Finish(std::unique_ptr<OpenFile> original) {
        finished_ = true;
        original.reset();
        // The new name reaches the disk with the folder; a failure here leaves
        // a complete file either way, so it is not reported.
        ::fsync(target_.Fd());
        return CommitResult::Committed;
    }

    NameInFolder target_;
    std::string temporary_;
    UniqueFd fd_;
    FileIdentity original_;
    bool finished_ = false;
};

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

namespace {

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

std::string ObstacleFor(const FileRef& file, const struct stat& status) {
    if (status.st_nlink > 1) {
        return HardLinksObstacle;
    }
    struct stat named {};
    if (file.viaLink ||
        (::fstatat(FolderFdOf(file), NameIn(file), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(named.st_mode))) {
        return "it is reached through a symbolic link; it is converted under its own name";
    }
    return PredictOwnerObstacle(status);
}

}  // namespace

std::string PosixReplacementObstacle(const FileRef& file, OpenFile& original) {
    const std::optional<struct stat> status = StatusOf(original);
    return status ? ObstacleFor(file, *status) : std::string();
}

ReplacementStart CreatePosixReplacement(const FileRef& file, OpenFile& original) {
    const std::optional<struct stat> status = StatusOf(original);
    if (!status || !S_ISREG(status->st_mode)) {
        return {};
    }
    if (std::string obstacle = ObstacleFor(file, *status); !obstacle.empty()) {
        return {nullptr, std::move(obstacle)};
    }
    const int source = dynamic_cast<PosixOpenFile&>(original).Fd();
    std::optional<NameInFolder> target = LocateName(file);
    if (!target) {
        return {};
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
            return {};
        }
        // Locked while it exists, so that no later run takes it for a leftover.
        ::flock(fd.Get(), LOCK_EX | LOCK_NB);
        const int fdNumber = fd.Get();
        auto replacement = std::make_unique<PosixReplacementFile>(
            std::move(*target), std::move(temporary), std::move(fd), IdentityOf(*status));
        if (std::string obstacle = CopyMetadata(source, *status, fdNumber); !obstacle.empty()) {
            return {nullptr, std::move(obstacle)};
        }
        return {std::move(replacement), {}};
    }
    return {};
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
