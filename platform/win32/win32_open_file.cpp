/*
 * Reads, writes and describes a file through its Windows handle. At turns a 64-bit offset into an
 * OVERLAPPED, so each transfer names its own position and no seek comes before it. Clamp caps one
 * transfer at the largest DWORD, so a result can cover less than the span passed in, and callers
 * must go by the returned count. Facts and both IdentityOf overloads build a file's identity from
 * the same system record.
 */
#include "win32_open_file.h"

#include <limits>

namespace ostrevel::platform {

namespace {

// A synchronous handle with an OVERLAPPED offset reads or writes at that
// offset, like pread and pwrite.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    // Offset 0x100000005 splits into Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

DWORD Clamp(std::size_t size) {
    return size > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                    : static_cast<DWORD>(size);
}

}  // namespace

IoResult WriteAtOffset(HANDLE handle, std::uint64_t offset, std::span<const std::byte> data) {
    OVERLAPPED at = At(offset);
    DWORD count = 0;
    if (!::WriteFile(handle, data.data(), Clamp(data.size()), &count, &at)) {
        return {0, LastSystemError()};
    }
    // Success with nothing written becomes an error, because a caller looping until its data is
    // used up would never advance. An empty span may write zero bytes.
    if (count == 0 && !data.empty()) {
        return {0, SystemError(ERROR_WRITE_FAULT)};
    }
    return {count, {}};
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

FileIdentity IdentityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return {};
    }
    return IdentityOf(info);
}

IoResult Win32OpenFile::ReadAt(std::uint64_t offset, std::span<std::byte> buffer) {
    OVERLAPPED at = At(offset);
    DWORD count = 0;
    if (!::ReadFile(handle_.Get(), buffer.data(), Clamp(buffer.size()), &count, &at)) {
        // Saved at once, before another call can overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        // Reading at or past the end is the end, not a failure.
        if (error == ERROR_HANDLE_EOF) {
            return {};
        }
        return {0, SystemError(static_cast<int>(error))};
    }
    return {count, {}};
}

FactsResult Win32OpenFile::Facts() {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_.Get(), &info)) {
        return {std::nullopt, LastSystemError()};
    }
    // Directories are on disk too, so the attribute is checked as well as the handle type; pipes
    // and consoles fail the type test.
    return {FileFacts{(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                      ::GetFileType(handle_.Get()) == FILE_TYPE_DISK &&
                          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
                      info.nNumberOfLinks, IdentityOf(info)},
            {}};
}

}  // namespace ostrevel::platform
