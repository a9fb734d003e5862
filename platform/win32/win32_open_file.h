#pragma once

#include <windows.h>

#include "../file_system.h"
#include "unique_handle.h"

namespace ostrevel::platform {

std::size_t WriteAtOffset(HANDLE handle, std::uint64_t offset, std::span<const std::byte> data);
// Volume serial and file index; empty identity when the system cannot tell.
FileIdentity IdentityOf(HANDLE handle);

class Win32OpenFile final : public OpenFile {
public:
    explicit Win32OpenFile(UniqueFileHandle handle) : handle_(std::move(handle)) {}

    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override;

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

}  // namespace ostrevel::platform
