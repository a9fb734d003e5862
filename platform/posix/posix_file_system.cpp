#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "../file_system.h"
#include "posix_open_file.h"
#ifdef OSTREVEL_HAVE_IO_URING
#include "uring_file_opener.h"
#endif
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
    PosixDirectoryReader(DIR* dir, FileIdentity identity, std::shared_ptr<const PosixFolder> folder)
        : dir_(dir), identity_(identity), folder_(std::move(folder)) {}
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
        entry.listedAsFile = found->d_type == DT_REG;
        entry.identity.reset();
        switch (found->d_type) {
            case DT_REG:
                entry.kind = EntryKind::File;
                // A file lies on its folder's device (a file is no mount point).
                entry.identity = FileIdentity{identity_.device, static_cast<std::uint64_t>(found->d_ino)};
                break;
            case DT_DIR:
                entry.kind = EntryKind::Directory;
                break;
            case DT_LNK:
            case DT_UNKNOWN: {
                // Links are followed; a dangling one leads nowhere.
                struct stat status {};
                if (::fstatat(::dirfd(dir_), found->d_name, &status, 0) == 0) {
                    entry.kind = KindOf(status.st_mode);
                    entry.identity = FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                                  static_cast<std::uint64_t>(status.st_ino)};
                } else {
                    entry.kind = EntryKind::Other;
                }
                break;
            }
            default:
                entry.kind = EntryKind::Other;
                break;
        }
        return true;
    }

    FileIdentity Identity() const override { return identity_; }
    std::shared_ptr<const OpenFolder> Folder() const override { return folder_; }

private:
    DIR* dir_;
    FileIdentity identity_;
    std::shared_ptr<const PosixFolder> folder_;
};


// ".ostrevel-<16 hex digits>.tmp": hidden, and never a "*.vtf" that a search
// running at the same time could pick up.
std::string TemporaryName() {
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    const std::uint64_t value =
        (counter.fetch_add(0x9E3779B97F4A7C15u) ^ static_cast<std::uint64_t>(::getpid()));
    char name[32];
    std::snprintf(name, sizeof name, ".ostrevel-%016llx.tmp",
                  static_cast<unsigned long long>(value));
    return name;
}

class PosixReplacementFile final : public ReplacementFile {
public:
    PosixReplacementFile(std::string target, std::string temporary, UniqueFd fd)
        : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}
    ~PosixReplacementFile() override {
        if (!finished_) {
            fd_.Reset();
            ::unlink(temporary_.c_str());
        }
    }
    PosixReplacementFile(const PosixReplacementFile&) = delete;
    PosixReplacementFile& operator=(const PosixReplacementFile&) = delete;

    int Fd() const { return fd_.Get(); }

    std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return WriteAtOffset(fd_.Get(), offset, data);
    }

    bool Commit(std::unique_ptr<OpenFile> original) override {
        bool written = ::fsync(fd_.Get()) == 0;
        // close() reports write errors that some file systems (NFS) only
        // discover then.
        written = ::close(fd_.Release()) == 0 && written;
        if (!written || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
            ::unlink(temporary_.c_str());
            finished_ = true;
            return false;
        }
        finished_ = true;
        original.reset();
        // The new name reaches the disk with the folder; a failure here leaves
        // a complete file either way, so it is not reported.
        const std::string folder = target_.substr(0, target_.rfind('/') + 1);
        UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folderFd) {
            ::fsync(folderFd.Get());
        }
        return true;
    }

private:
    std::string target_;
    std::string temporary_;
    UniqueFd fd_;
    bool finished_ = false;
};

OpenResult OpenAt(int folderFd, const char* name, bool listedAsFile) {
    UniqueFd fd(::openat(folderFd, name, ExclusiveOpenFlags));
    if (!fd) {
        return {ClassifyFailedOpen(folderFd, name), nullptr};
    }
    const OpenStatus status = CheckAndLock(fd.Get(), listedAsFile);
    if (status != OpenStatus::Opened) {
        return {status, nullptr};
    }
    return {OpenStatus::Opened, std::make_unique<PosixOpenFile>(std::move(fd))};
}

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
        // The listing gets a descriptor of its own: files found in it may still
        // be opened through the folder after the listing is over.
        UniqueFd listing(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
        if (!listing) {
            return nullptr;
        }
        DIR* dir = ::fdopendir(listing.Get());
        if (dir == nullptr) {
            return nullptr;
        }
        listing.Release();  // the DIR owns it now
        return std::make_unique<PosixDirectoryReader>(
            dir,
            FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                         static_cast<std::uint64_t>(status.st_ino)},
            std::make_shared<const PosixFolder>(std::move(fd)));
    }

    OpenResult OpenExclusive(const PathString& path) override {
        return OpenAt(AT_FDCWD, path.c_str(), false);
    }

    OpenResult OpenExclusiveIn(const OpenFolder& folder, const PathChar* name,
                               const PathString& /*path*/, bool listedAsFile) override {
        return OpenAt(static_cast<const PosixFolder&>(folder).Fd(), name, listedAsFile);
    }

#ifdef OSTREVEL_HAVE_IO_URING
    std::unique_ptr<FileOpener> CreateFileOpener() override {
        std::unique_ptr<FileOpener> opener = CreateUringFileOpener();
        return opener ? std::move(opener) : FileSystem::CreateFileOpener();
    }
#endif

    PathKind KindOfPath(const PathString& path) override {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            return PathKind::Missing;
        }
        return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::NotDirectory;
    }

    std::unique_ptr<ReplacementFile> CreateReplacement(const PathString& path) override {
        // Through a link, the file it leads to is replaced, not the link.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            return nullptr;
        }
        const std::string target(resolved);
        std::free(resolved);
        struct stat original {};
        if (::stat(target.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) {
            return nullptr;
        }
        const std::string folder = target.substr(0, target.rfind('/') + 1);
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string temporary = folder + TemporaryName();
            UniqueFd fd(::open(temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                               S_IRUSR | S_IWUSR));
            if (!fd) {
                if (errno == EEXIST) {
                    continue;
                }
                return nullptr;
            }
            auto file =
                std::make_unique<PosixReplacementFile>(target, std::move(temporary), std::move(fd));
            // The owner first: changing it can clear the set-id bits that the
            // mode then restores. Only root may give a file away; elsewhere the
            // file keeps its creator as owner.
            [[maybe_unused]] const bool ownerKept =
                ::fchown(file->Fd(), original.st_uid, original.st_gid) == 0;
            if (::fchmod(file->Fd(), original.st_mode & 07777) != 0) {
                return nullptr;
            }
            return file;
        }
        return nullptr;
    }
};

}  // namespace

FileSystem& NativeFileSystem() {
    static PosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace platform
}  // namespace ostrevel
