#include <windows.h>
#include <winternl.h>

#include "../failure_reason.h"
#include "../file_system.h"
#include "long_path.h"
#include "relative_open.h"
#include "unique_handle.h"
#include "win32_folder_reader.h"
#include "win32_open_file.h"
#include "win32_replacement.h"

namespace ostrevel {

namespace platform {
namespace {

// What GetFileAttributes says of a path that leads nowhere; any other error
// is the system refusing to look.
bool LeadsNowhere(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NOT_READY:
        case ERROR_DIRECTORY:
            return true;
        default:
            return false;
    }
}

class Win32FileSystem final : public FileSystem {
public:
    FolderOpening ListFolder(const PathString& path) override {
        return ListWin32Folder(ToExtendedLengthPath(path));
    }

    FolderOpening ListSubfolder(const OpenFolder& parent, const PathChar* name,
                                const PathString& path) override {
        return ListWin32Subfolder(parent, name, ToExtendedLengthPath(path));
    }

    OpenResult OpenExclusive(const FileRef& file) override {
        // Share mode 0: while we hold the file nobody else can open it, and a
        // file that somebody else holds open fails here. By its name in the
        // folder the search holds open, where it has one.
        DWORD error = ERROR_SUCCESS;
        UniqueFileHandle handle;
        if (file.folder) {
            handle = OpenRelative(HandleOf(*file.folder), file.Name(), GENERIC_READ | GENERIC_WRITE,
                                  0, FILE_NON_DIRECTORY_FILE, error);
        } else {
            handle.Reset(::CreateFileW(ToExtendedLengthPath(file.path).c_str(),
                                       GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            error = ::GetLastError();
        }
        if (!handle) {
            // Held by another program: IsInUse, and said as on every system.
            return {OpenStatus::Failed, nullptr, SystemError(static_cast<int>(error))};
        }
        if (::GetFileType(handle.Get()) != FILE_TYPE_DISK) {
            return {OpenStatus::NotRegularFile, nullptr, {}};
        }
        return {OpenStatus::Opened, std::make_unique<Win32OpenFile>(std::move(handle)), {}};
    }

    PathLookup KindOfPath(const PathString& path) override {
        const DWORD attributes = ::GetFileAttributesW(ToExtendedLengthPath(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = ::GetLastError();
            return {LeadsNowhere(error) ? PathKind::Missing : PathKind::Unknown,
                    SystemError(static_cast<int>(error))};
        }
        return {(attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::NotFolder,
                {}};
    }

    bool IsSymbolicLink(const FileRef& file) override {
        const DWORD attributes = ::GetFileAttributesW(ToExtendedLengthPath(file.path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }

    NameFacts LookAtName(const FileRef& file) override {
        // Attributes only: no sharing mode stands in the way, not even that of
        // our own handle, which shares nothing.
        constexpr ACCESS_MASK Access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        constexpr DWORD Share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        DWORD error = ERROR_SUCCESS;
        UniqueFileHandle handle;
        if (file.folder) {
            handle = OpenRelative(HandleOf(*file.folder), file.Name(), Access, Share,
                                  FILE_OPEN_REPARSE_POINT, error);
        } else {
            handle.Reset(::CreateFileW(
                ToExtendedLengthPath(file.path).c_str(), Access, Share, nullptr, OPEN_EXISTING,
                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            error = ::GetLastError();
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!handle) {
            return {std::nullopt, 0, false,
                    LeadsNowhere(error) ? std::error_code() : SystemError(static_cast<int>(error))};
        }
        if (!::GetFileInformationByHandle(handle.Get(), &info)) {
            return {std::nullopt, 0, false, LastSystemError()};
        }
        return {IdentityOf(info),
                info.nNumberOfLinks,
                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                {}};
    }

    OpenResult CreateScratchFile(const FileRef& beside) override {
        return CreateWin32ScratchFile(beside);
    }

    ReplacementCheck CheckReplacement(const FileRef& file, OpenFile& original) override {
        return CheckWin32Replacement(file, original);
    }

    ReplacementStart CreateReplacement(const FileRef& file, OpenFile& original) override {
        return CreateWin32Replacement(file, original);
    }
};

}  // namespace

FileSystem& NativeFileSystem() {
    static Win32FileSystem fileSystem;
    return fileSystem;
}

}  // namespace platform
}  // namespace ostrevel
