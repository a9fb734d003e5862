/*
 * Wraps one owned file handle as an OpenFile; reads, writes, facts, resizing and flushing all go
 * through handle_. WriteAt forwards to the free function WriteAtOffset, which also serves code
 * that holds a bare HANDLE and no Win32OpenFile.
 */
#pragma once

#include <windows.h>

#include "../file_system.h"
#include "unique_handle.h"

namespace ostrevel::platform {

IoResult WriteAtOffset(HANDLE handle, std::uint64_t offset, std::span<const std::byte> data);
// Volume serial and file index; empty identity when the system cannot tell.
FileIdentity IdentityOf(HANDLE handle);
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info);

class Win32OpenFile final : public OpenFile {
public:
    explicit Win32OpenFile(UniqueFileHandle handle) : handle_(std::move(handle)) {}

    IoResult ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override;

    IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        return WriteAtOffset(handle_.Get(), offset, data);
    }

    FactsResult Facts() override;

    // Sets the end of file straight from the size, with no file pointer to move first. A size
    // beyond the present end extends the file.
    std::error_code Truncate(std::uint64_t size) override {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        return ::SetFileInformationByHandle(handle_.Get(), FileEndOfFileInfo, &end, sizeof end)
                   ? std::error_code()
                   : LastSystemError();
    }

    std::error_code Flush() override {
        return ::FlushFileBuffers(handle_.Get()) ? std::error_code() : LastSystemError();
    }

private:
    UniqueFileHandle handle_;
};

}  // namespace ostrevel::platform
