#include "win32_replacement.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <random>

#include "../temporary_name.h"
#include "long_path.h"
#include "unique_handle.h"
#include "win32_open_file.h"

namespace ostrevel::platform {
namespace {

// Where the original waits during the swap, and stays when it cannot go back:
// beside the texture, under a name that says what it is and that no search
// matches.
constexpr std::wstring_view KeptSuffix = L".ostrevel-original";
constexpr int KeptNames = 10;

PathString TemporaryName() {
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    return platform::TemporaryName(counter.fetch_add(0x9E3779B97F4A7C15u) ^
                                   ::GetCurrentProcessId());
}

// Which file a name leads to now, links not followed, and how many names it
// has.
struct NamedFile {
    FileIdentity identity;
    DWORD links = 0;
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
    return NamedFile{IdentityOf(info), info.nNumberOfLinks};
}

bool Exists(const PathString& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Deletes the file under `path` only if it is `identity` with no other name:
// checked and deleted through one handle, so that nothing put under the name
// meanwhile is deleted instead.
bool DeleteIfItIs(const PathString& path, const FileIdentity& identity) {
    UniqueFileHandle handle(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !::GetFileInformationByHandle(handle.Get(), &info) ||
        IdentityOf(info) != identity || info.nNumberOfLinks != 1) {
        return false;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(handle.Get(), FileDispositionInfo, &disposition,
                                        sizeof disposition) != FALSE;
}

// Marks the new file for deletion when its last handle closes, or takes the
// mark away: until the swap, a run killed while writing leaves nothing.
bool DeleteOnClose(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition) != FALSE;
}

class NativeSwapCalls final : public SwapCalls {
public:
    bool Replace(const PathString& replaced, const PathString& replacement,
                 const PathString* backup) override {
        return ::ReplaceFileW(replaced.c_str(), replacement.c_str(),
                              backup != nullptr ? backup->c_str() : nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != FALSE;
    }
    bool Move(const PathString& from, const PathString& to) override {
        return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
    }
};

class Win32ReplacementFile final : public ReplacementFile {
public:
    Win32ReplacementFile(const FileRef& file, PathString target, PathString temporary,
                         UniqueFileHandle handle, bool deleteOnClose, FileIdentity original,
                         SwapCalls& calls)
        : shownPath_(file.path),
          target_(std::move(target)),
          temporary_(std::move(temporary)),
          handle_(std::move(handle)),
          deleteOnClose_(deleteOnClose),
          original_(original),
          ours_(IdentityOf(handle_.Get())),
          calls_(calls) {}
    ~Win32ReplacementFile() override {
        if (!finished_) {
            RemoveOurs();
        }
    }
    Win32ReplacementFile(const Win32ReplacementFile&) = delete;
    Win32ReplacementFile& operator=(const Win32ReplacementFile&) = delete;

    IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return WriteAtOffset(handle_.Get(), offset, data);
    }

    CommitResult Commit(std::unique_ptr<OpenFile> original) override {
        if (!::FlushFileBuffers(handle_.Get())) {
            return Failed(LastSystemError());
        }
        if (deleteOnClose_ && !DeleteOnClose(handle_.Get(), false)) {
            return Failed(LastSystemError());
        }
        // Windows cannot replace a file that is held without sharing: the
        // original is let go here, and whatever the name leads to at the swap
        // is checked against it afterwards.
        handle_.Reset();
        original.reset();
        finished_ = true;
        CommitResult result = Swap();
        if (result.status != CommitStatus::Committed) {
            DeleteIfItIs(temporary_, ours_);
        }
        return result;
    }

private:
    static CommitResult Failed(std::error_code error) {
        return {CommitStatus::Failed, error, {}, {}};
    }
    static CommitResult Changed(Reason reason) {
        return {CommitStatus::ChangedByOthers, reason, {}, {}};
    }

    // Before the commit, the new file goes with its handle where it is
    // marked for deletion, and by its name otherwise.
    void RemoveOurs() {
        finished_ = true;
        if (handle_ && deleteOnClose_) {
            handle_.Reset();
            return;
        }
        handle_.Reset();
        DeleteIfItIs(temporary_, ours_);
    }

    // The file under the backup name must be the one that was read, with no
    // other name: otherwise a program replaced or linked it meanwhile.
    std::optional<Reason> BackupIsNotTheOriginal() const {
        const std::optional<NamedFile> found = FileAt(backup_);
        if (!found || found->identity != original_) {
            return Reason::ReplacedDuringChange;
        }
        if (found->links != 1) {
            return Reason::LinkedDuringChange;
        }
        return std::nullopt;
    }

    // The first kept name that nothing has, after `after`: its suffix.
    std::optional<PathString> FreeKeptName(const PathString& after = {}) const {
        bool passed = after.empty();
        for (int i = 0; i < KeptNames; ++i) {
            PathString suffix(KeptSuffix);
            if (i > 0) {
                suffix += L"-" + std::to_wstring(i + 1);
            }
            if (passed && !Exists(target_ + suffix)) {
                return suffix;
            }
            passed = passed || suffix == after;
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
        const std::optional<PathString> suffix = FreeKeptName();
        if (!suffix) {
            return Failed(SystemError(ERROR_FILE_EXISTS));
        }
        backupSuffix_ = *suffix;
        backup_ = target_ + backupSuffix_;
        // The old file goes to the backup name, where it is checked to be the
        // file that was read before it is deleted. ReplaceFileW also keeps
        // the original's security descriptor and streams.
        if (calls_.Replace(target_, temporary_, &backup_)) {
            return Replaced();
        }
        return MovedByHand(::GetLastError());
    }

    // ReplaceFileW put the new file under the name and the old one under the
    // backup name.
    CommitResult Replaced() {
        const std::optional<Reason> changed = BackupIsNotTheOriginal();
        if (!changed) {
            DeleteIfItIs(backup_, original_);
            return {CommitStatus::Committed, {}, {}, {}};
        }
        // Somebody else's file was replaced: theirs goes back. What it
        // replaces goes to a kept name of its own and is deleted there only
        // if it is ours: another save made meanwhile stays.
        CommitResult result = Changed(*changed);
        const std::optional<PathString> second = FreeKeptName(backupSuffix_);
        if (!second) {
            result.keptOriginal = shownPath_ + backupSuffix_;
            return result;
        }
        const PathString ourBackup = target_ + *second;
        if (!calls_.Replace(target_, backup_, &ourBackup)) {
            result.keptOriginal = shownPath_ + backupSuffix_;
        } else if (Exists(ourBackup) && !DeleteIfItIs(ourBackup, ours_)) {
            result.keptOriginal = shownPath_ + *second;
        }
        return result;
    }

    // ReplaceFileW failed, having moved the original to the backup name or
    // not (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 says it did); file systems
    // without it (some network shares) get the same two moves by hand.
    CommitResult MovedByHand(DWORD replaceFailure) {
        // A program that opened the file once it was let go holds it now.
        const std::error_code replaceError = SystemError(static_cast<int>(replaceFailure));
        if (!Exists(backup_) && !calls_.Move(target_, backup_)) {
            return Failed(replaceError);
        }
        if (const std::optional<Reason> changed = BackupIsNotTheOriginal()) {
            return Restore(Changed(*changed));
        }
        if (calls_.Move(temporary_, target_)) {
            DeleteIfItIs(backup_, original_);
            return {CommitStatus::Committed, {}, {}, {}};
        }
        return Restore(Failed(LastSystemError()));
    }

    // Puts what the backup name holds back under the file's name, which the
    // swap left free. Where it cannot go back it stays under the backup
    // name, which says what it is and which the result names.
    CommitResult Restore(CommitResult result) {
        if (!calls_.Move(backup_, target_)) {
            result.keptOriginal = shownPath_ + backupSuffix_;
        }
        return result;
    }

    PathString shownPath_;  // the path users see
    PathString target_;
    PathString temporary_;
    PathString backupSuffix_;
    PathString backup_;
    UniqueFileHandle handle_;
    bool deleteOnClose_;
    FileIdentity original_;
    FileIdentity ours_;
    SwapCalls& calls_;
    bool finished_ = false;
};

}  // namespace

SwapCalls& NativeSwap() {
    static NativeSwapCalls calls;
    return calls;
}

OpenResult CreateWin32ScratchFile(const FileRef& beside) {
    const PathString target = ToExtendedLengthPath(beside.path);
    const PathString folder = target.substr(0, target.rfind(L'\\') + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        UniqueFileHandle handle(::CreateFileW(
            (folder + TemporaryName()).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
            CREATE_NEW,
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (handle) {
            return {OpenStatus::Opened, std::make_unique<Win32OpenFile>(std::move(handle)), {}};
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) {
            return {OpenStatus::Failed, nullptr, LastSystemError()};
        }
    }
    return {OpenStatus::Failed, nullptr, SystemError(ERROR_FILE_EXISTS)};
}

ReplacementCheck CheckWin32Replacement(const FileRef& /*file*/, OpenFile& /*original*/) {
    // The security descriptor, attributes and streams go with ReplaceFileW.
    return {};
}

ReplacementStart CreateWin32Replacement(const FileRef& file, OpenFile& original, SwapCalls& calls) {
    const FactsResult facts = original.Facts();
    if (!facts.facts || !facts.facts->regular) {
        return {nullptr, {}, facts.error ? facts.error : SystemError(ERROR_INVALID_FUNCTION)};
    }
    PathString target = ToExtendedLengthPath(file.path);
    const PathString folder = target.substr(0, target.rfind(L'\\') + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        PathString temporary = folder + TemporaryName();
        // No sharing while it exists, and deleted with its handle until the
        // swap.
        UniqueFileHandle handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle) {
            const bool deleteOnClose = DeleteOnClose(handle.Get(), true);
            return {std::make_unique<Win32ReplacementFile>(
                        file, std::move(target), std::move(temporary), std::move(handle),
                        deleteOnClose, facts.facts->identity, calls),
                    {},
                    {}};
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) {
            return {nullptr, {}, LastSystemError()};
        }
    }
    return {nullptr, {}, SystemError(ERROR_FILE_EXISTS)};
}

}  // namespace ostrevel::platform
