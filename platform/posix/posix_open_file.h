#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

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
std::size_t WriteAtOffset(int fd, std::uint64_t offset, std::span<const std::byte> data);
FileIdentity IdentityOf(const struct stat& status);

class PosixOpenFile final : public OpenFile {
public:
    explicit PosixOpenFile(UniqueFd fd, FdCloser* closer = nullptr)
        : fd_(std::move(fd)), closer_(closer) {}
    ~PosixOpenFile() override;
    PosixOpenFile(const PosixOpenFile&) = delete;
    PosixOpenFile& operator=(const PosixOpenFile&) = delete;

    int Fd() const { return fd_.Get(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override;
    std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) override;
    std::optional<FileFacts> Facts() override;
    SharingGuard GuardAgainstSharing() override;

private:
    UniqueFd fd_;
    FdCloser* closer_;
    bool leased_ = false;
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
// answer, then the lock that stands for "no sharing". Opened, or the reason not.
OpenStatus CheckAndLock(int fd, bool listedAsFile);

// After an open that failed: a pipe or device that refuses O_RDWR is "not a
// file" rather than a failure.
OpenStatus ClassifyFailedOpen(int folderFd, const char* name);

}  // namespace ostrevel::platform
