#include <windows.h>

#include "../failure_reason.h"
#include "../path_string.h"

namespace ostrevel::platform {
namespace {

bool MeansInUse(int value) {
    return value == ERROR_SHARING_VIOLATION || value == ERROR_LOCK_VIOLATION;
}

// Win32 error codes in the system's own words, in UTF-8. The C++ library's
// system_category does not ask FormatMessage in every MinGW release.
class Win32Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }

    std::string message(int value) const override {
        // Said as on every system; the number stays for scripts.
        if (MeansInUse(value)) {
            return ReasonCategory().message(static_cast<int>(Reason::InUse));
        }
        wchar_t* text = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(value), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        if (length == 0 || text == nullptr) {
            return "error " + std::to_string(static_cast<unsigned long>(value));
        }
        std::string message = ToUtf8(PathView(text, length));
        ::LocalFree(text);
        return message;
    }
};

}  // namespace

std::error_code SystemError(int code) {
    static const Win32Category category;
    return {code, category};
}

std::error_code OutOfMemoryError() {
    return SystemError(ERROR_NOT_ENOUGH_MEMORY);
}

std::error_code LastSystemError() {
    return SystemError(static_cast<int>(::GetLastError()));
}

bool IsInUse(const std::error_code& error) {
    return error == Reason::InUse ||
           (error.category() == SystemError(0).category() && MeansInUse(error.value()));
}

}  // namespace ostrevel::platform
