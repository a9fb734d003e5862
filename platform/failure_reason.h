#pragma once

#include <string>
#include <system_error>

namespace ostrevel::platform {

// Why something failed when the system's own error says it badly or not at
// all. Everything else carries the system's error as it came.
enum class Reason {
    InUse = 1,             // another program has the file open
    FolderAppendOnly,      // the folder lets files be added but not renamed or removed
    OpenedDuringChange,    // another program opened the file while it was being changed
    ReplacedDuringChange,  // the name led to another file by the time of the swap
    LinkedDuringChange,    // the file gained another name (a hard link) meanwhile
    AttributesChanged,     // its owner, group or access rights changed meanwhile
    ModifiedDuringChange,  // another program wrote to it or changed its attributes meanwhile
    EndedEarly,            // the file ended before the data its header announces
    FolderMoved,           // a folder was moved or replaced while the run went on
};

namespace detail {

class ReasonCategoryImpl final : public std::error_category {
public:
    const char* name() const noexcept override { return "ostrevel"; }

    std::string message(int value) const override {
        switch (static_cast<Reason>(value)) {
            case Reason::InUse:
                return "in use by another program";
            case Reason::FolderAppendOnly:
                return "its folder is append-only or immutable, so no file in it can be replaced";
            case Reason::OpenedDuringChange:
                return "another program opened it while it was being changed";
            case Reason::ReplacedDuringChange:
                return "its name led to another file by the time of the swap";
            case Reason::LinkedDuringChange:
                return "it gained another name (a hard link) while it was being changed";
            case Reason::AttributesChanged:
                return "its owner or access rights changed while it was being changed";
            case Reason::ModifiedDuringChange:
                return "another program modified it while it was being changed";
            case Reason::EndedEarly:
                return "it ends before the data its header announces";
            case Reason::FolderMoved:
                return "it was moved or replaced while the run went on";
        }
        return "unknown failure";
    }
};

}  // namespace detail

// Defined here, so that the format's pure code, which uses these reasons
// through the interface headers alone, needs no platform library.
inline const std::error_category& ReasonCategory() {
    static const detail::ReasonCategoryImpl category;
    return category;
}

// The system's error code as an error_code: errno on POSIX, the Win32 error
// (GetLastError) on Windows, each with the system's own wording.
std::error_code SystemError(int code);
// The calling thread's last error (errno, or GetLastError).
std::error_code LastSystemError();
// The system's error for memory that could not be had (ENOMEM,
// ERROR_NOT_ENOUGH_MEMORY).
std::error_code OutOfMemoryError();

// Whether `error` says that another program has the file open: the reason
// of our own, or the system's error for it where there is one (Windows'
// sharing and lock violations, which keep their numbers and read as ours).
bool IsInUse(const std::error_code& error);

// The words a user reads: "Permission denied", "in use by another program".
// No full stop at the end, as fd and coreutils print them. Empty for no error.
std::string DescribeError(const std::error_code& error);

}  // namespace ostrevel::platform

namespace std {
template <>
struct is_error_code_enum<ostrevel::platform::Reason> : true_type {};
}  // namespace std

namespace ostrevel::platform {
inline std::error_code make_error_code(Reason reason) {
    return {static_cast<int>(reason), ReasonCategory()};
}
}  // namespace ostrevel::platform
