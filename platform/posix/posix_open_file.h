#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

#include "../file_system.h"
#include "unique_fd.h"

namespace ostrevel::platform {

// Flags of every open of a file to patch. O_NONBLOCK: opening a FIFO must not
// wait for a writer before we can see that it is not a regular file.
inline constexpr int ExclusiveOpenFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Where a descriptor goes when its file is done with; by default it is closed
// at once.
class FdCloser {
public:
    virtual void Close(int fd) = 0;

protected:
    ~FdCloser() = default;
};

off_t ToOffset(std::uint64_t offset);
IoResult ReadAtOffset(int fd, std::uint64_t offset, std::span<std::byte> buffer);
IoResult WriteAtOffset(int fd, std::uint64_t offset, std::span<const std::byte> data);
// All of `data`, however many writes it takes, or the system's reason.
std::error_code WriteAllAt(int fd, std::uint64_t offset, std::span<const std::byte> data);
FileIdentity IdentityOf(const struct stat& status);

class PosixOpenFile final : public OpenFile {
public:
    explicit PosixOpenFile(UniqueFd fd, FdCloser* closer = nullptr)
        : fd_(std::move(fd)), closer_(closer) {}
    ~PosixOpenFile() override;
    PosixOpenFile(const PosixOpenFile&) = delete;
    PosixOpenFile& operator=(const PosixOpenFile&) = delete;

    int Fd() const { return fd_.Get(); }
    IoResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override;
    IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override;
    FactsResult Facts() override;
    SharingGuard GuardAgainstSharing() override;
    InPlaceResult WriteInPlace(std::uint64_t offset, std::span<const std::byte> data) override;
    std::string InPlaceObstacle() override;
    std::error_code Flush() override;
    std::error_code Truncate(std::uint64_t size) override;
    bool GuardIntact() override { return LeaseIntact(); }

    // Whether a write lease is held.
    bool Leased() const { return leased_; }
    // Whether the lease is still whole: nobody has tried to open the file
    // since it was taken (an open makes the kernel start breaking it), and the
    // kernel has not taken it back (it does after lease-break-time). True
    // when no lease is held, as then nothing can be told.
    bool LeaseIntact() const;
    // Lets the lease go and takes it again: whoever waited on it gets in, and
    // then the lease is refused while they have the file open. True when the
    // lease is held again, that is when nobody else has the file open now.
    bool RenewLease();

    // What decides whether a write would lose the set-id bits.
    struct Ownership {
        mode_t mode = 0;
        uid_t owner = 0;
        gid_t group = 0;
    };

private:
    UniqueFd fd_;
    FdCloser* closer_;
    bool leased_ = false;
    // As Facts last read it, until the next write.
    std::optional<Ownership> ownership_;
};

class PosixFolder final : public OpenFolder {
public:
    explicit PosixFolder(UniqueFd fd) : OpenFolder(fd.Get()), fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

inline int FdOf(const OpenFolder& folder) {
    return static_cast<int>(folder.NativeHandle());
}

// The folder to open a file's name in, and the name: its open folder, or the
// current folder and the whole path.
int FolderFdOf(const FileRef& file);
const char* NameIn(const FileRef& file);

// After an open that succeeded: the type check that the listing did not
// answer, then the lock that stands for "no sharing". The descriptor becomes
// the open file, or is closed and the result says why.
OpenResult CheckAndLock(UniqueFd fd, bool listedAsFile, FdCloser* closer = nullptr);

// After an open that failed with `error` (an errno value): a pipe or device
// that refuses O_RDWR is "not a file" rather than a failure.
OpenResult ClassifyFailedOpen(int folderFd, const char* name, int error);

}  // namespace ostrevel::platform
