#include "relative_open.h"

#include <winternl.h>

#include <limits>

namespace ostrevel::platform {

UniqueFileHandle OpenRelative(HANDLE folder, PathView name, ACCESS_MASK access, ULONG share,
                              ULONG options, DWORD& error) {
    constexpr std::size_t MostBytes = std::numeric_limits<USHORT>::max() - 1;
    if (name.empty() || name.size() * sizeof(wchar_t) > MostBytes) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return UniqueFileHandle();
    }
    UNICODE_STRING objectName{};
    objectName.Buffer = const_cast<PWSTR>(name.data());
    objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const NTSTATUS result = ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status,
                                           nullptr, FILE_ATTRIBUTE_NORMAL, share, FILE_OPEN,
                                           options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result < 0) {
        error = ::RtlNtStatusToDosError(result);
        return UniqueFileHandle();
    }
    error = ERROR_SUCCESS;
    return UniqueFileHandle(handle);
}

}  // namespace ostrevel::platform
