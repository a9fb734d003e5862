#include "reason_code.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/failure_reason.h"

namespace ostrevel::cli {
namespace {

using platform::Reason;

// Names that stay the same whatever the wording of the message becomes.
const char* OwnName(int value) {
    switch (static_cast<Reason>(value)) {
        case Reason::InUse:
            return "in_use";
        case Reason::FolderAppendOnly:
            return "folder_append_only";
        case Reason::OpenedDuringChange:
            return "opened_during_change";
        case Reason::ReplacedDuringChange:
            return "replaced_during_change";
        case Reason::LinkedDuringChange:
            return "linked_during_change";
        case Reason::AttributesChanged:
            return "attributes_changed";
        case Reason::ModifiedDuringChange:
            return "modified_during_change";
        case Reason::EndedEarly:
            return "ended_early";
        case Reason::FolderMoved:
            return "folder_moved";
    }
    return "";
}

const char* ErrnoName([[maybe_unused]] int value) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    const char* name = ::strerrorname_np(value);
    return name != nullptr ? name : "";
#else
    return "";
#endif
}

#ifdef _WIN32
// The errors that file and folder calls give, under the names the Windows
// headers give them.
const char* Win32Name(int value) {
#define OSTREVEL_WIN32_ERROR(code) \
    { code, #code }
    struct Named {
        DWORD code;
        const char* name;
    };
    static constexpr Named Names[] = {
        OSTREVEL_WIN32_ERROR(ERROR_FILE_NOT_FOUND),
        OSTREVEL_WIN32_ERROR(ERROR_PATH_NOT_FOUND),
        OSTREVEL_WIN32_ERROR(ERROR_TOO_MANY_OPEN_FILES),
        OSTREVEL_WIN32_ERROR(ERROR_ACCESS_DENIED),
        OSTREVEL_WIN32_ERROR(ERROR_INVALID_HANDLE),
        OSTREVEL_WIN32_ERROR(ERROR_NOT_ENOUGH_MEMORY),
        OSTREVEL_WIN32_ERROR(ERROR_OUTOFMEMORY),
        OSTREVEL_WIN32_ERROR(ERROR_INVALID_DRIVE),
        OSTREVEL_WIN32_ERROR(ERROR_NOT_SAME_DEVICE),
        OSTREVEL_WIN32_ERROR(ERROR_WRITE_PROTECT),
        OSTREVEL_WIN32_ERROR(ERROR_NOT_READY),
        OSTREVEL_WIN32_ERROR(ERROR_CRC),
        OSTREVEL_WIN32_ERROR(ERROR_WRITE_FAULT),
        OSTREVEL_WIN32_ERROR(ERROR_READ_FAULT),
        OSTREVEL_WIN32_ERROR(ERROR_GEN_FAILURE),
        OSTREVEL_WIN32_ERROR(ERROR_SHARING_VIOLATION),
        OSTREVEL_WIN32_ERROR(ERROR_LOCK_VIOLATION),
        OSTREVEL_WIN32_ERROR(ERROR_HANDLE_EOF),
        OSTREVEL_WIN32_ERROR(ERROR_HANDLE_DISK_FULL),
        OSTREVEL_WIN32_ERROR(ERROR_NOT_SUPPORTED),
        OSTREVEL_WIN32_ERROR(ERROR_BAD_NETPATH),
        OSTREVEL_WIN32_ERROR(ERROR_UNEXP_NET_ERR),
        OSTREVEL_WIN32_ERROR(ERROR_NETNAME_DELETED),
        OSTREVEL_WIN32_ERROR(ERROR_BAD_NET_NAME),
        OSTREVEL_WIN32_ERROR(ERROR_FILE_EXISTS),
        OSTREVEL_WIN32_ERROR(ERROR_INVALID_PARAMETER),
        OSTREVEL_WIN32_ERROR(ERROR_BROKEN_PIPE),
        OSTREVEL_WIN32_ERROR(ERROR_DISK_FULL),
        OSTREVEL_WIN32_ERROR(ERROR_INVALID_NAME),
        OSTREVEL_WIN32_ERROR(ERROR_DIR_NOT_EMPTY),
        OSTREVEL_WIN32_ERROR(ERROR_ALREADY_EXISTS),
        OSTREVEL_WIN32_ERROR(ERROR_FILENAME_EXCED_RANGE),
        OSTREVEL_WIN32_ERROR(ERROR_NO_DATA),
        OSTREVEL_WIN32_ERROR(ERROR_DIRECTORY),
        OSTREVEL_WIN32_ERROR(ERROR_DELETE_PENDING),
        OSTREVEL_WIN32_ERROR(ERROR_OPERATION_ABORTED),
        OSTREVEL_WIN32_ERROR(ERROR_FILE_INVALID),
        OSTREVEL_WIN32_ERROR(ERROR_IO_DEVICE),
        OSTREVEL_WIN32_ERROR(ERROR_USER_MAPPED_FILE),
        OSTREVEL_WIN32_ERROR(ERROR_FILE_CORRUPT),
        OSTREVEL_WIN32_ERROR(ERROR_NO_SYSTEM_RESOURCES),
        OSTREVEL_WIN32_ERROR(ERROR_CANT_ACCESS_FILE),
        OSTREVEL_WIN32_ERROR(ERROR_CANT_RESOLVE_FILENAME),
    };
#undef OSTREVEL_WIN32_ERROR
    for (const Named& named : Names) {
        if (named.code == static_cast<DWORD>(value)) {
            return named.name;
        }
    }
    return "";
}
#endif

}  // namespace

ReasonCode CodeOf(const std::error_code& reason) {
    if (!reason) {
        return {};
    }
    const std::error_category& category = reason.category();
    const int value = reason.value();
    if (category == platform::ReasonCategory()) {
        return {ReasonCode::Source::Ostrevel, OwnName(value), 0};
    }
#ifdef _WIN32
    if (category == platform::SystemError(0).category()) {
        // A file held by another program has the same name on every system.
        return {
            ReasonCode::Source::Win32,
            platform::IsInUse(reason) ? OwnName(static_cast<int>(Reason::InUse)) : Win32Name(value),
            value};
    }
    if (category == std::generic_category()) {
        return {ReasonCode::Source::Errno, ErrnoName(value), value};
    }
#else
    if (category == std::generic_category() || category == std::system_category()) {
        return {ReasonCode::Source::Errno, ErrnoName(value), value};
    }
#endif
    return {};
}

}  // namespace ostrevel::cli
