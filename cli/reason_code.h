#pragma once

#include <string>
#include <system_error>

namespace ostrevel::cli {

// A failure's reason in a form scripts can compare, beside the words a user
// reads, which differ between systems and languages.
struct ReasonCode {
    enum class Source {
        None,      // no reason, or one from a source not named here
        Ostrevel,  // Ostrevel's own finding ("in use by another program")
        Errno,     // an errno value
        Win32,     // a Win32 error (GetLastError)
    };
    Source source = Source::None;
    // "in_use", "EACCES", "ERROR_SHARING_VIOLATION"; empty when the number
    // has no name known here.
    std::string name;
    int number = 0;  // the system's number, for Errno and Win32
};

ReasonCode CodeOf(const std::error_code& reason);

}  // namespace ostrevel::cli
