#include "win32_folder_reader.h"

#include <windows.h>

#include <winternl.h>

#include <memory>

#include "relative_open.h"
#include "unique_handle.h"
#include "win32_open_file.h"

namespace ostrevel::platform {
namespace {

constexpr DWORD HiddenOrSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

void Classify(DWORD attributes, FolderEntry& entry) {
    entry.hidden = (attributes & HiddenOrSystem) != 0;
    entry.viaLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Folders, and links and junctions that lead to folders.
        entry.kind = EntryKind::Folder;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
        entry.kind = EntryKind::Other;
    } else {
        entry.kind = EntryKind::File;
    }
    entry.listedAsFile = entry.kind == EntryKind::File && !entry.viaLink;
}

// Many entries a call, each with its file ID: the identities the parallel run
// needs to tell two names of one file apart, at no cost beyond the listing.
class IdListingReader final : public FolderReader {
public:
    IdListingReader(std::shared_ptr<const Win32Folder> folder, FileIdentity identity)
        : folder_(std::move(folder)), identity_(identity), buffer_(new LONGLONG[BufferWords]) {}

    // The first batch of entries; false when this kind of listing is not
    // available here (some file systems and older systems).
    bool Start() { return Fetch(FileIdBothDirectoryRestartInfo) || error_ == ERROR_NO_MORE_FILES; }

    bool Next(FolderEntry& entry) override {
        if (current_ == nullptr && (done_ || !Fetch(FileIdBothDirectoryInfo))) {
            return false;
        }
        const auto* info = static_cast<const FILE_ID_BOTH_DIR_INFO*>(current_);
        current_ = info->NextEntryOffset != 0
                       ? static_cast<const std::byte*>(current_) + info->NextEntryOffset
                       : nullptr;
        entry.name.assign(info->FileName, info->FileNameLength / sizeof(WCHAR));
        Classify(info->FileAttributes, entry);
        entry.identity.reset();
        if (entry.listedAsFile) {
            entry.identity =
                FileIdentity{identity_.device, static_cast<std::uint64_t>(info->FileId.QuadPart)};
        }
        return true;
    }

    std::error_code Error() const override {
        return error_ != ERROR_NO_MORE_FILES && error_ != 0 ? SystemError(static_cast<int>(error_))
                                                            : std::error_code();
    }
    FileIdentity Identity() const override { return identity_; }
    std::shared_ptr<const OpenFolder> Folder() const override { return folder_; }

private:
    static constexpr std::size_t BufferWords = 64 * 1024 / sizeof(LONGLONG);

    bool Fetch(FILE_INFO_BY_HANDLE_CLASS kind) {
        if (!::GetFileInformationByHandleEx(HandleOf(*folder_), kind, buffer_.get(),
                                            BufferWords * sizeof(LONGLONG))) {
            error_ = ::GetLastError();
            done_ = true;
            return false;
        }
        current_ = buffer_.get();
        return true;
    }

    std::shared_ptr<const Win32Folder> folder_;
    FileIdentity identity_;
    std::unique_ptr<LONGLONG[]> buffer_;  // 8-byte aligned, as the entries need
    const void* current_ = nullptr;
    DWORD error_ = 0;
    bool done_ = false;
};

// Where the listing with file IDs is not offered: FindFirstFileExW, which
// tells no identity.
class FindReader final : public FolderReader {
public:
    FindReader(UniqueFindHandle find, const WIN32_FIND_DATAW& first, FileIdentity id)
        : find_(std::move(find)), data_(first), identity_(id) {}

    bool Next(FolderEntry& entry) override {
        if (pendingFirst_) {
            pendingFirst_ = false;
        } else if (!::FindNextFileW(find_.Get(), &data_)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_NO_MORE_FILES) {
                error_ = SystemError(static_cast<int>(error));
            }
            return false;
        }
        entry.name.assign(data_.cFileName);
        Classify(data_.dwFileAttributes, entry);
        entry.identity.reset();
        return true;
    }

    std::error_code Error() const override { return error_; }
    FileIdentity Identity() const override { return identity_; }

private:
    UniqueFindHandle find_;
    WIN32_FIND_DATAW data_;
    FileIdentity identity_;
    bool pendingFirst_ = true;
    std::error_code error_;
};

}  // namespace

namespace {

// Lists an open folder: by handle, with file IDs, where the file system
// offers that; by path otherwise, and then without an open folder to open
// its files in.
FolderOpening ReadFolder(UniqueFileHandle folder, const PathString& extendedPath) {
    const FileIdentity identity = IdentityOf(folder.Get());
    auto listing = std::make_unique<IdListingReader>(
        std::make_shared<const Win32Folder>(std::move(folder)), identity);
    if (listing->Start()) {
        return {std::move(listing), {}};
    }
    listing.reset();

    // "*" and our own match: a search by mask would also match 8.3 short names.
    PathString pattern = extendedPath;
    if (pattern.back() != L'\\') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW first{};
    UniqueFindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &first,
                                             FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        return {nullptr, LastSystemError()};
    }
    return {std::make_unique<FindReader>(std::move(find), first, identity), {}};
}

constexpr DWORD FolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD FolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

FolderOpening ListWin32Folder(const PathString& extendedPath) {
    // The folder's identity comes from a handle on the folder itself, so that
    // links and junctions resolve to their target.
    UniqueFileHandle folder(::CreateFileW(extendedPath.c_str(), FolderAccess | SYNCHRONIZE,
                                          FolderSharing, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) {
        return {nullptr, LastSystemError()};
    }
    return ReadFolder(std::move(folder), extendedPath);
}

FolderOpening ListWin32Subfolder(const OpenFolder& parent, PathView name,
                                 const PathString& extendedPath) {
    DWORD error = ERROR_SUCCESS;
    UniqueFileHandle folder =
        OpenRelative(HandleOf(parent), name, FolderAccess, FolderSharing,
                     FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, error);
    if (!folder) {
        return {nullptr, SystemError(static_cast<int>(error))};
    }
    return ReadFolder(std::move(folder), extendedPath);
}

}  // namespace ostrevel::platform
