#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "../file_system.h"
#include "unique_fd.h"

namespace ostrevel {

std::string ToUtf8(PathView path) { return std::string(path); }
PathString FromUtf8(std::string_view text) { return PathString(text); }

namespace platform {
namespace {

EntryKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryKind::File;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::Directory;
    }
    return EntryKind::Other;
}

class PosixDirectoryReader final : public DirectoryReader {
public:
    PosixDirectoryReader(DIR* dir, FileIdentity identity) : dir_(dir), identity_(identity) {}
    ~PosixDirectoryReader() override { ::closedir(dir_); }
    PosixDirectoryReader(const PosixDirectoryReader&) = delete;
    PosixDirectoryReader& operator=(const PosixDirectoryReader&) = delete;

    bool Next(DirectoryEntry& entry) override {
        const dirent* found = ::readdir(dir_);
        if (found == nullptr) {
            return false;
        }
        entry.name.assign(found->d_name);
        entry.hidden = found->d_name[0] == '.';
        switch (found->d_type) {
            case DT_REG:
                entry.kind = EntryKind::File;
                break;
            case DT_DIR:
                entry.kind = EntryKind::Directory;
                break;
            case DT_LNK:
            case DT_UNKNOWN: {
                // Links are followed; a dangling one leads nowhere.
                struct stat status {};
                entry.kind = ::fstatat(::dirfd(dir_), found->d_name, &status, 0) == 0
                                 ? KindOf(status.st_mode)
                                 : EntryKind::Other;
                break;
            }
            default:
                entry.kind = EntryKind::Other;
                break;
        }
        return true;
    }

    FileIdentity Identity() const override { return identity_; }

private:
    DIR* dir_;
    FileIdentity identity_;
};

class PosixOpenFile final : public OpenFile {
public:
    explicit PosixOpenFile(UniqueFd fd) : fd_(std::move(fd)) {}

    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
        const ssize_t count = ::pread(fd_.Get(), buffer.data(), buffer.size(), ToOffset(offset));
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }

    std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        const ssize_t count = ::pwrite(fd_.Get(), data.data(), data.size(), ToOffset(offset));
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }

private:
    static off_t ToOffset(std::uint64_t offset) {
        return offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())
                   ? std::numeric_limits<off_t>::max()
                   : static_cast<off_t>(offset);
    }

    UniqueFd fd_;
};

class PosixFileSystem final : public FileSystem {
public:
    std::unique_ptr<DirectoryReader> OpenDirectory(const PathString& path) override {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            return nullptr;
        }
        struct stat status {};
        if (::fstat(fd.Get(), &status) != 0) {
            return nullptr;
        }
        DIR* dir = ::fdopendir(fd.Get());
        if (dir == nullptr) {
            return nullptr;
        }
        fd.Release();  // the DIR owns it now
        return std::make_unique<PosixDirectoryReader>(
            dir, FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                              static_cast<std::uint64_t>(status.st_ino)});
    }

    OpenResult OpenExclusive(const PathString& path) override {
        // O_NONBLOCK: opening a FIFO must not wait for a writer before we can
        // see that it is not a regular file.
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd) {
            // A FIFO or device that refuses O_RDWR is still "not a file" rather
            // than a failure.
            struct stat status {};
            if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
                return {OpenStatus::NotRegularFile, nullptr};
            }
            return {OpenStatus::Failed, nullptr};
        }
        struct stat status {};
        if (::fstat(fd.Get(), &status) != 0) {
            return {OpenStatus::Failed, nullptr};
        }
        if (!S_ISREG(status.st_mode)) {
            return {OpenStatus::NotRegularFile, nullptr};
        }
        // "No sharing": an advisory lock that another holder makes us fail on.
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            return {OpenStatus::Failed, nullptr};
        }
        return {OpenStatus::Opened, std::make_unique<PosixOpenFile>(std::move(fd))};
    }

    PathKind KindOfPath(const PathString& path) override {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            return PathKind::Missing;
        }
        return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::NotDirectory;
    }
};

}  // namespace

FileSystem& NativeFileSystem() {
    static PosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace platform
}  // namespace ostrevel
