#include "win32_replacement.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <random>

#include "long_path.h"
#include "unique_handle.h"
#include "win32_open_file.h"

namespace ostrevel::platform {
namespace {

constexpr std::wstring_view TemporaryPrefix = L"~ostrevel-";
constexpr std::wstring_view TemporarySuffix = L".tmp";
constexpr std::size_t TemporaryDigits = 16;
// A temporary this old that nobody has open is not being written (100 ns units).
constexpr std::uint64_t StaleAfter = 60ull * 10'000'000ull;

PathString TemporaryName() {
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    const std::uint64_t value = counter.fetch_add(0x9E3779B97F4A7C15u) ^ ::GetCurrentProcessId();
    wchar_t name[32];
    std::swprintf(name, 32, L"~ostrevel-%016llx.tmp", static_cast<unsigned long long>(value));
    return name;
}

// Which file a name leads to now, links not followed, and how many names it
// has.
struct NamedFile {
    FileIdentity identity;
    DWORD links = 0;
    friend bool operator==(const NamedFile&, const NamedFile&) = default;
};

std::optional<NamedFile> FileAt(const PathString& path) {
    UniqueFileHandle handle(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !::GetFileInformationByHandle(handle.Get(), &info)) {
        return std::nullopt;
    }
    return NamedFile{{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
                     info.nNumberOfLinks};
}

bool Exists(const PathString& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class Win32ReplacementFile final : public ReplacementFile {
public:
    Win32ReplacementFile(PathString target, PathString folder, PathString temporary,
                         UniqueFileHandle handle, FileIdentity original)
        : target_(std::move(target)),
          folder_(std::move(folder)),
          temporary_(std::move(temporary)),
          handle_(std::move(handle)),
          original_(original) {}
    ~Win32ReplacementFile() override {
        if (!finished_) {
            handle_.Reset();
            ::DeleteFileW(temporary_.c_str());
        }
    }
    Win32ReplacementFile(const Win32ReplacementFile&) = delete;
    Win32ReplacementFile& operator=(const Win32ReplacementFile&) = delete;

    IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return WriteAtOffset(handle_.Get(), offset, data);
    }

    CommitResult Commit(std::unique_ptr<OpenFile> original) override {
        if (!::FlushFileBuffers(handle_.Get())) {
            return {CommitStatus::Failed, LastSystemError(), {}};
        }
        // Windows cannot replace a file that is held without sharing: the
        // original is let go here, and whatever the name leads to at the swap
        // is checked against it afterwards.
        handle_.Reset();
        original.reset();
        const CommitResult result = Swap();
        if (result.status != CommitStatus::Committed && !keepTemporary_) {
            ::DeleteFileW(temporary_.c_str());
        }
        finished_ = true;
        return result;
    }

private:
    static CommitResult Failed(std::error_code error) { return {CommitStatus::Failed, error, {}}; }
    static CommitResult Changed(Reason reason) {
        return {CommitStatus::ChangedByOthers, reason, {}};
    }

    // The file under the backup name must be the one that was read, with no
    // other name: otherwise a program replaced or linked it meanwhile.
    std::optional<Reason> BackupIsNotTheOriginal(const PathString& backup) const {
        const std::optional<NamedFile> found = FileAt(backup);
        if (!found || found->identity != original_) {
            return Reason::ReplacedDuringChange;
        }
        if (found->links != 1) {
            return Reason::LinkedDuringChange;
        }
        return std::nullopt;
    }

    CommitResult Swap() {
        const DWORD attributes = ::GetFileAttributesW(target_.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            return Changed(Reason::ReplacedDuringChange);
        }
        // ReplaceFileW keeps the original's attributes on Windows but not under
        // Wine, and a move never does: they are copied first. Read-only is not
        // among them; the original was open for writing.
        constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD kept = attributes & Kept;
        if (!::SetFileAttributesW(temporary_.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL)) {
            return Failed(LastSystemError());
        }
        // The old file goes to a backup name, where it is checked to be the
        // file that was read before it is deleted.
        const PathString backup = folder_ + TemporaryName();
        // ReplaceFileW also keeps the original's security descriptor and streams.
        if (::ReplaceFileW(target_.c_str(), temporary_.c_str(), backup.c_str(),
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            const std::optional<Reason> changed = BackupIsNotTheOriginal(backup);
            if (!changed) {
                ::DeleteFileW(backup.c_str());
                return {CommitStatus::Committed, {}, {}};
            }
            // Somebody else's file was replaced: theirs goes back, ours goes.
            if (!::ReplaceFileW(target_.c_str(), backup.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
                ::MoveFileExW(backup.c_str(), target_.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            }
            return Changed(*changed);
        }
        // A program that opened the file once it was let go holds it now.
        const DWORD replaceFailure = ::GetLastError();
        const std::error_code replaceError = SystemError(static_cast<int>(replaceFailure));
        // ReplaceFileW can fail after it has moved the original to the backup
        // (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2); file systems without it (some
        // network shares) get the same two moves by hand.
        if (!Exists(backup)) {
            if (!::MoveFileExW(target_.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) {
                return Failed(replaceError);
            }
        }
        if (const std::optional<Reason> changed = BackupIsNotTheOriginal(backup)) {
            ::MoveFileExW(backup.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH);
            return Changed(*changed);
        }
        if (::MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH)) {
            ::DeleteFileW(backup.c_str());
            return {CommitStatus::Committed, {}, {}};
        }
        const std::error_code moveError = LastSystemError();
        // The name is free again, and the original is still whole under the
        // backup name: it goes back.
        if (!::MoveFileExW(backup.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH)) {
            keepTemporary_ = true;  // the converted texture must survive somewhere
        }
        return Failed(moveError);
    }

    PathString target_;
    PathString folder_;
    PathString temporary_;
    UniqueFileHandle handle_;
    FileIdentity original_;
    bool finished_ = false;
    bool keepTemporary_ = false;
};

}  // namespace

bool IsWin32TemporaryName(PathView name) {
    if (name.size() != TemporaryPrefix.size() + TemporaryDigits + TemporarySuffix.size() ||
        !name.starts_with(TemporaryPrefix) || !name.ends_with(TemporarySuffix)) {
        return false;
    }
    for (const wchar_t c : name.substr(TemporaryPrefix.size(), TemporaryDigits)) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
            return false;
        }
    }
    return true;
}

ReplacementCheck CheckWin32Replacement(const FileRef& /*file*/, OpenFile& /*original*/) {
    // The security descriptor, attributes and streams go with ReplaceFileW.
    return {};
}

ReplacementStart CreateWin32Replacement(const FileRef& file, OpenFile& original) {
    const FactsResult facts = original.Facts();
    if (!facts.facts || !facts.facts->regular) {
        return {nullptr, {}, facts.error ? facts.error : SystemError(ERROR_INVALID_FUNCTION)};
    }
    PathString target = ToExtendedLengthPath(file.path);
    PathString folder = target.substr(0, target.rfind(L'\\') + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        PathString temporary = folder + TemporaryName();
        // No sharing while it exists: no later run takes it for a leftover.
        UniqueFileHandle handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle) {
            return {std::make_unique<Win32ReplacementFile>(std::move(target), std::move(folder),
                                                           std::move(temporary), std::move(handle),
                                                           facts.facts->identity),
                    {},
                    {}};
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) {
            return {nullptr, {}, LastSystemError()};
        }
    }
    return {nullptr, {}, SystemError(ERROR_FILE_EXISTS)};
}

void RemoveStaleWin32Temporary(const PathString& path) {
    // Share mode 0 fails while anybody has it open, the run writing it first.
    UniqueFileHandle handle(::CreateFileW(ToExtendedLengthPath(path).c_str(),
                                          DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !::GetFileInformationByHandle(handle.Get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        return;
    }
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    if (ticks(now) < ticks(info.ftLastWriteTime) + StaleAfter) {
        return;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(handle.Get(), FileDispositionInfo, &disposition,
                                 sizeof disposition);
}

}  // namespace ostrevel::platform
