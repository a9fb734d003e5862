#include <windows.h>

#include "../file_system.h"
#include "long_path.h"
#include "unique_handle.h"
#include "win32_open_file.h"
#include "win32_replacement.h"

namespace ostrevel {

namespace platform {
namespace {

constexpr DWORD HiddenOrSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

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

    std::string ReplacementObstacle(const FileRef& file, OpenFile& original) override {
        return Win32ReplacementObstacle(file, original);
    }

    ReplacementStart CreateReplacement(const FileRef& file, OpenFile& original) override {
        return CreateWin32Replacement(file, original);
    }

    bool IsTemporaryName(PathView name) const override { return IsWin32TemporaryName(name); }

    void RemoveStaleTemporary(const FileRef& temporary) override {
        RemoveStaleWin32Temporary(temporary.path);
    }
};

}  // namespace

FileSystem& NativeFileSystem() {
    static Win32FileSystem fileSystem;
    return fileSystem;
}

}  // namespace platform
}  // namespace ostrevel
