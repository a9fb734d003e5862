#include <windows.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <random>

#include "../file_system.h"
#include "long_path.h"
#include "unique_handle.h"

namespace ostrevel {

namespace platform {
namespace {

// A synchronous handle with an OVERLAPPED offset reads or writes at that
// offset, like pread and pwrite.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

DWORD Clamp(std::size_t size) {
    return size > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                    : static_cast<DWORD>(size);
}

std::size_t WriteAtOffset(HANDLE handle, std::uint64_t offset, std::span<const std::byte> data) {
    OVERLAPPED at = At(offset);
    DWORD count = 0;
    if (!::WriteFile(handle, data.data(), Clamp(data.size()), &count, &at)) {
        return 0;
    }
    return count;
}

constexpr DWORD HiddenOrSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

FileIdentity IdentityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return {};
    }
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

class Win32DirectoryReader final : public DirectoryReader {
public:
    Win32DirectoryReader(UniqueFindHandle find, const WIN32_FIND_DATAW& first, FileIdentity id)
        : find_(std::move(find)), data_(first), identity_(id) {}

    bool Next(DirectoryEntry& entry) override {
        if (pendingFirst_) {
            pendingFirst_ = false;
        } else if (!::FindNextFileW(find_.Get(), &data_)) {
            return false;
        }
        entry.name.assign(data_.cFileName);
        const DWORD attributes = data_.dwFileAttributes;
        entry.hidden = (attributes & HiddenOrSystem) != 0;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Folders, and links and junctions that lead to folders.
            entry.kind = EntryKind::Directory;
        } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
            entry.kind = EntryKind::Other;
        } else {
            entry.kind = EntryKind::File;
        }
        return true;
    }

    FileIdentity Identity() const override { return identity_; }

private:
    UniqueFindHandle find_;
    WIN32_FIND_DATAW data_;
    FileIdentity identity_;
    bool pendingFirst_ = true;
};

class Win32OpenFile final : public OpenFile {
public:
    explicit Win32OpenFile(UniqueFileHandle handle) : handle_(std::move(handle)) {}

    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
        OVERLAPPED at = At(offset);
        DWORD count = 0;
        if (!::ReadFile(handle_.Get(), buffer.data(), Clamp(buffer.size()), &count, &at)) {
            return 0;
        }
        return count;
    }

    std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return WriteAtOffset(handle_.Get(), offset, data);
    }

    std::optional<FileFacts> Facts() override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(handle_.Get(), &info)) {
            return std::nullopt;
        }
        return FileFacts{
            (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
            ::GetFileType(handle_.Get()) == FILE_TYPE_DISK &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
            info.nNumberOfLinks,
            {info.dwVolumeSerialNumber,
             (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow}};
    }

private:
    UniqueFileHandle handle_;
};

// "~ostrevel-<16 hex digits>.tmp": never a "*.vtf" that a search running at
// the same time could pick up, and short enough to fit beside any name.
PathString TemporaryName() {
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    const std::uint64_t value = counter.fetch_add(0x9E3779B97F4A7C15u) ^ ::GetCurrentProcessId();
    wchar_t name[32];
    std::swprintf(name, 32, L"~ostrevel-%016llx.tmp", static_cast<unsigned long long>(value));
    return name;
}

class Win32ReplacementFile final : public ReplacementFile {
public:
    Win32ReplacementFile(PathString target, PathString temporary, UniqueFileHandle handle)
        : target_(std::move(target)),
          temporary_(std::move(temporary)),
          handle_(std::move(handle)) {}
    ~Win32ReplacementFile() override {
        if (!finished_) {
            handle_.Reset();
            ::DeleteFileW(temporary_.c_str());
        }
    }
    Win32ReplacementFile(const Win32ReplacementFile&) = delete;
    Win32ReplacementFile& operator=(const Win32ReplacementFile&) = delete;

    std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return WriteAtOffset(handle_.Get(), offset, data);
    }

    CommitResult Commit(std::unique_ptr<OpenFile> original) override {
        const bool flushed = ::FlushFileBuffers(handle_.Get()) != 0;
        handle_.Reset();
        original.reset();
        finished_ = true;
        if (flushed && Swap()) {
            return CommitResult::Committed;
        }
        if (!onlyCopy_) {
            ::DeleteFileW(temporary_.c_str());
        }
        return CommitResult::Failed;
    }

private:
    bool Swap() {
        // The name can have changed hands since the original was closed.
        const DWORD attributes = ::GetFileAttributesW(target_.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return false;
        }
        // ReplaceFileW keeps the original's attributes on Windows but not under
        // Wine, and a move never does: they are copied first. Read-only is not
        // among them; the original was open for writing.
        constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD kept = attributes & Kept;
        if (!::SetFileAttributesW(temporary_.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL)) {
            return false;
        }
        // ReplaceFileW also keeps the original's security and streams.
        if (::ReplaceFileW(target_.c_str(), temporary_.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            return true;
        }
        if (::GetFileAttributesW(target_.c_str()) == INVALID_FILE_ATTRIBUTES &&
            ::GetLastError() == ERROR_FILE_NOT_FOUND) {
            // ReplaceFileW can fail after it has removed the original
            // (ERROR_UNABLE_TO_MOVE_REPLACEMENT): the new file is then the only
            // copy of the texture and must survive whatever happens next.
            onlyCopy_ = true;
            return ::MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        }
        // File systems without ReplaceFileW (some network shares): a move is
        // just as atomic.
        return ::MoveFileExW(temporary_.c_str(), target_.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }

    PathString target_;
    PathString temporary_;
    UniqueFileHandle handle_;
    bool finished_ = false;
    bool onlyCopy_ = false;
};

class Win32FileSystem final : public FileSystem {
public:
    std::unique_ptr<DirectoryReader> OpenDirectory(const PathString& path) override {
        const PathString extended = ToExtendedLengthPath(path);
        // The folder's identity comes from a handle on the folder itself, so
        // that links and junctions resolve to their target.
        UniqueFileHandle folder(::CreateFileW(
            extended.c_str(), FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!folder) {
            return nullptr;
        }
        const FileIdentity identity = IdentityOf(folder.Get());
        folder.Reset();

        // "*" and our own match: a search by mask would also match 8.3 short names.
        PathString pattern = extended;
        if (pattern.back() != L'\\') {
            pattern += L'\\';
        }
        pattern += L'*';
        WIN32_FIND_DATAW first{};
        UniqueFindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &first,
                                                 FindExSearchNameMatch, nullptr,
                                                 FIND_FIRST_EX_LARGE_FETCH));
        if (!find) {
            return nullptr;
        }
        return std::make_unique<Win32DirectoryReader>(std::move(find), first, identity);
    }

    OpenResult OpenExclusive(const FileRef& file) override {
        const PathString extended = ToExtendedLengthPath(file.path);
        // Share mode 0: while we hold the file nobody else can open it, and a
        // file that somebody else holds open fails here.
        UniqueFileHandle handle(::CreateFileW(extended.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                              nullptr));
        if (!handle) {
            return {OpenStatus::Failed, nullptr};
        }
        if (::GetFileType(handle.Get()) != FILE_TYPE_DISK) {
            return {OpenStatus::NotRegularFile, nullptr};
        }
        return {OpenStatus::Opened, std::make_unique<Win32OpenFile>(std::move(handle))};
    }

    PathKind KindOfPath(const PathString& path) override {
        const DWORD attributes = ::GetFileAttributesW(ToExtendedLengthPath(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return PathKind::Missing;
        }
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory
                                                       : PathKind::NotDirectory;
    }

    std::string ReplacementObstacle(const FileRef& /*file*/, OpenFile& original) override {
        const std::optional<FileFacts> facts = original.Facts();
        if (facts && facts->links > 1) {
            return "it has other hard links, which a new file would split from it";
        }
        return {};
    }

    ReplacementStart CreateReplacement(const FileRef& file, OpenFile& original) override {
        if (std::string obstacle = ReplacementObstacle(file, original); !obstacle.empty()) {
            return {nullptr, std::move(obstacle)};
        }
        const PathString target = ToExtendedLengthPath(file.path);
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return {};
        }
        const PathString folder = target.substr(0, target.rfind(L'\\') + 1);
        for (int attempt = 0; attempt < 16; ++attempt) {
            PathString temporary = folder + TemporaryName();
            UniqueFileHandle handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle) {
                return {std::make_unique<Win32ReplacementFile>(target, std::move(temporary),
                                                               std::move(handle)),
                        {}};
            }
            if (::GetLastError() != ERROR_FILE_EXISTS) {
                return {};
            }
        }
        return {};
    }
};

}  // namespace

FileSystem& NativeFileSystem() {
    static Win32FileSystem fileSystem;
    return fileSystem;
}

}  // namespace platform
}  // namespace ostrevel
