#include "posix_replacement.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "../temporary_name.h"
#include "posix_metadata.h"
#include "posix_names.h"
#include "posix_open_file.h"
#include "unique_fd.h"

namespace ostrevel::platform {
namespace {

// Where the original goes when it cannot take its name back: beside the
// texture, under a name that says what it is, never one a search matches.
constexpr const char* KeptSuffix = ".ostrevel-original";
constexpr int KeptNames = 10;

class PosixReplacementFile final : public ReplacementFile {
public:
    PosixReplacementFile(NameInFolder target, NewFile created, PosixOpenFile& originalFile,
                         const struct stat& original)
        : target_(std::move(target)),
          temporary_(std::move(created.temporary)),
          fd_(std::move(created.fd)),
          named_(!temporary_.empty()),
          originalFile_(originalFile),
          original_(original) {
        // Held off like the original: whoever opens the new file while it is
        // under the texture's name shows, and waits until it is decided.
        leased_ = ::fcntl(fd_.Get(), F_SETLEASE, F_WRLCK) == 0;
    }
    ~PosixReplacementFile() override {
        if (!finished_) {
            RemoveOurs();
        }
        ReleaseLease();
    }
    PosixReplacementFile(const PosixReplacementFile&) = delete;
    PosixReplacementFile& operator=(const PosixReplacementFile&) = delete;

    IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return WriteAtOffset(fd_.Get(), offset, data);
    }

    // `owner` owns the original this replacement was started for (directly,
    // or wrapped): it is closed once the swap is done. Whoever waits to open
    // the new file gets in once it is decided, swapped in or not.
    CommitResult Commit(std::unique_ptr<OpenFile> owner) override {
        CommitResult result = Swap(std::move(owner));
        ReleaseLease();
        return result;
    }

private:
    CommitResult Swap(std::unique_ptr<OpenFile> owner) {
        PosixOpenFile& original = originalFile_;
        if (std::optional<CommitResult> refused = CarryMetadata(original)) {
            return *refused;
        }
        if (const std::error_code changed = Unchanged(original, true)) {
            return Changed(changed);
        }
        // Every name the way back may need, made before anything is swapped.
        PrepareKeptNames();
        if (!named_ && !GiveTemporaryName()) {
            return Failed(LastSystemError());
        }

        const int folder = target_.Fd();
        const char* name = target_.name.c_str();
        const char* temporary = temporary_.c_str();
        if (!Exchange(folder, temporary, name)) {
            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
                return Failed(LastSystemError());
            }
            return RenameOver(original, std::move(owner));
        }
        // What the new file's next change is compared with: the exchange set
        // its change time.
        if (::fstat(fd_.Get(), &swappedIn_) != 0) {
            return Undo(LastSystemError());
        }
        // The name now holds the new file and the temporary name whatever the
        // name held a moment ago: it must be the file that was read.
        if (IdentityAt(folder, temporary) != IdentityOf(original_)) {
            return Undo(Reason::ReplacedDuringChange);
        }
        // The new name reaches the disk with the folder. A failure here
        // leaves a complete file either way, so it is not reported.
        ::fsync(folder);
        // An open that found the name before the swap has the old file, and
        // waits on the lease. The lease is let go and taken again: whoever
        // waited gets in, and then the lease is refused. Either way the swap
        // is undone and their file is under its name again.
        if (const std::error_code changed = Unchanged(original, false)) {
            return Undo(changed);
        }
        if (!original.RenewLease()) {
            return Undo(Reason::OpenedDuringChange);
        }
        if (IdentityAt(folder, temporary) == IdentityOf(original_)) {
            ::unlinkat(folder, temporary, 0);
        }
        finished_ = true;
        owner.reset();
        return {CommitStatus::Committed, {}, {}, {}};
    }

    void ReleaseLease() {
        if (leased_) {
            ::fcntl(fd_.Get(), F_SETLEASE, F_UNLCK);
            leased_ = false;
        }
    }

    static CommitResult Failed(std::error_code error) {
        return {CommitStatus::Failed, error, {}, {}};
    }
    static CommitResult Changed(std::error_code reason) {
        return {CommitStatus::ChangedByOthers, reason, {}, {}};
    }

    // Owner, mode and attributes go to the new file after its last write,
    // which would clear capabilities and set-id bits, and are checked once it
    // is on disk. When that fails, another program's change to the original
    // meanwhile is told first: it, not this process, made them differ.
    std::optional<CommitResult> CarryMetadata(PosixOpenFile& original) {
        MetadataResult metadata = CopyMetadata(original.Fd(), original_, fd_.Get());
        if (metadata.Kept()) {
            if (::fsync(fd_.Get()) != 0) {
                return Failed(LastSystemError());
            }
            metadata = CheckMetadata(original.Fd(), original_, fd_.Get());
        }
        if (metadata.Kept()) {
            return std::nullopt;
        }
        if (const std::error_code changed = Unchanged(original, true)) {
            return Changed(changed);
        }
        if (metadata.error) {
            return Failed(metadata.error);
        }
        return CommitResult{CommitStatus::Obstacle, {}, std::move(metadata.obstacle), {}};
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

    // Whether the name still holds the new file as the exchange left it:
    // nobody has opened it (its lease is whole), written to it, linked it or
    // changed its attributes.
    bool SwappedInUntouched() const {
        struct stat now {};
        if (::fstat(fd_.Get(), &now) != 0 || now.st_nlink != swappedIn_.st_nlink ||
            !SameChangeTime(now, swappedIn_) ||
            IdentityAt(target_.Fd(), target_.name.c_str()) != IdentityOf(swappedIn_)) {
            return false;
        }
        return !leased_ || ::fcntl(fd_.Get(), F_GETLEASE) == F_WRLCK;
    }

    // An unnamed new file gets its temporary name at the last moment.
    bool GiveTemporaryName() {
        const int folder = target_.Fd();
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string temporary = NextTemporaryName();
            if (::linkat(fd_.Get(), "", folder, temporary.c_str(), AT_EMPTY_PATH) != 0) {
                if (errno == EEXIST) {
                    continue;
                }
                // Before Linux 6.10 only a privileged process may link a
                // descriptor itself; anyone may link it through /proc.
                char self[40];
                std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.Get());
                if (::linkat(AT_FDCWD, self, folder, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                    if (errno == EEXIST) {
                        continue;
                    }
                    return false;
                }
            }
            temporary_ = std::move(temporary);
            named_ = true;
            return true;
        }
        errno = EEXIST;
        return false;
    }

    // A file system that cannot exchange two names (some network and FUSE
    // file systems): the name is checked, then renamed over.
    // docs/what-is-changed.md names the short window this leaves.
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
        return {CommitStatus::Committed, {}, {}, {}};
    }

    // Puts back under the name what it held before the exchange, but only
    // while the name still holds the new file untouched: otherwise another
    // program has taken it since, and the name is left as they left it. What
    // cannot take its name back is kept beside it, under a name that says
    // what it is; nothing but the new file is ever deleted.
    CommitResult Undo(std::error_code reason) {
        finished_ = true;
        const int folder = target_.Fd();
        const char* name = target_.name.c_str();
        const char* temporary = temporary_.c_str();
        if (SwappedInUntouched() && Exchange(folder, temporary, name)) {
            // Whoever saved over the name or opened the new file between the
            // check and the exchange gets it back under the name.
            if (IdentityAt(folder, temporary) == IdentityOf(swappedIn_) &&
                (!leased_ || ::fcntl(fd_.Get(), F_GETLEASE) == F_WRLCK)) {
                ::fsync(folder);
                RemoveOurs();
                return Changed(reason);
            }
            Exchange(folder, temporary, name);
        }
        CommitResult result = Changed(reason);
        result.keptOriginal = KeepPrevious();
        ::fsync(folder);
        return result;
    }

    void PrepareKeptNames() {
        for (int i = 0; i < KeptNames; ++i) {
            std::string kept = target_.name + KeptSuffix;
            if (i > 0) {
                kept += "-" + std::to_string(i + 1);
            }
            keptNames_[static_cast<std::size_t>(i)] = std::move(kept);
        }
    }

    // What the temporary name holds after an undo that could not be made
    // (the original, or a file another program had saved under the name)
    // goes to the first free kept name. Its path; the temporary's when no
    // kept name is free.
    PathString KeepPrevious() {
        const int folder = target_.Fd();
        struct stat ours {};
        const std::optional<FileIdentity> previous = IdentityAt(folder, temporary_.c_str());
        if (!previous || (::fstat(fd_.Get(), &ours) == 0 && *previous == IdentityOf(ours))) {
            return {};
        }
        for (const std::string& kept : keptNames_) {
            if (RenameWithoutReplacing(folder, temporary_.c_str(), kept.c_str())) {
                return target_.pathPrefix + kept;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        return target_.pathPrefix + temporary_;
    }

    // Only our own file is deleted, and only under its temporary name.
    void RemoveOurs() {
        finished_ = true;
        struct stat ours {};
        if (!named_ || ::fstat(fd_.Get(), &ours) != 0 ||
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
    bool named_;
    PosixOpenFile& originalFile_;
    struct stat original_;
    struct stat swappedIn_ {};
    std::array<std::string, KeptNames> keptNames_;
    bool leased_ = false;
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

std::error_code PosixSizeLimitError(std::uint64_t size) {
    // Asked of the system once: a dry run asks for every file it would
    // change, and ostrevel never changes its own limits.
    static const rlim_t Limit = [] {
        struct rlimit limit {};
        return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
    }();
    if (Limit != RLIM_INFINITY && size > Limit) {
        return SystemError(EFBIG);
    }
    return {};
}

ReplacementCheck CheckPosixReplacement(const FileRef& file, OpenFile& original) {
    const std::optional<struct stat> status = StatusOf(original);
    if (!status) {
        return {{}, SystemError(EINVAL)};
    }
    const int source = dynamic_cast<PosixOpenFile&>(original).Fd();
    if (std::string obstacle = PredictMetadataObstacle(source, *status); !obstacle.empty()) {
        return {std::move(obstacle), {}};
    }
    std::optional<NameInFolder> target = LocateName(file);
    if (!target) {
        return {{}, LastSystemError()};
    }
    return {{}, FolderObstacle(target->Fd())};
}

ReplacementStart CreatePosixReplacement(const FileRef& file, OpenFile& original) {
    const std::optional<struct stat> status = StatusOf(original);
    if (!status || !S_ISREG(status->st_mode)) {
        return {nullptr, {}, SystemError(EINVAL)};
    }
    // The same checks as a dry run's, in the same order.
    if (ReplacementCheck check = CheckPosixReplacement(file, original);
        !check.obstacle.empty() || check.error) {
        return {nullptr, std::move(check.obstacle), check.error};
    }
    std::optional<NameInFolder> target = LocateName(file);
    if (!target) {
        return {nullptr, {}, LastSystemError()};
    }
    NewFile created = CreateNewFile(target->Fd());
    if (!created.fd) {
        return {nullptr, {}, SystemError(created.error)};
    }
    return {std::make_unique<PosixReplacementFile>(std::move(*target), std::move(created),
                                                   dynamic_cast<PosixOpenFile&>(original), *status),
            {},
            {}};
}

}  // namespace ostrevel::platform
