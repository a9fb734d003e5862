#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "platform/path_string.h"

namespace ostrevel {

enum class FailureKind {
    Open,     // the file could not be opened, or another program holds it
    Read,     // reading it for a conversion failed
    Write,    // the change could not be written
    Changed,  // another program changed, replaced or opened it meanwhile
    Folder,   // a folder could not be listed, in full or in part
};

// A file or folder that could not be handled, as a value: which, what failed,
// and the system's reason. The message names the path exactly as the search
// delivered it, in double quotes, with nothing added; the reason travels
// beside it.
struct FileFailure {
    FailureKind kind = FailureKind::Open;
    PathString path;
    std::error_code reason;

    // The text before the quoted path: "Unable to open file ".
    std::string_view Prefix() const;
    // "Unable to open file "PATH"", in UTF-8.
    std::string Message() const;
    // The same in the system's own path form (UTF-16 on Windows).
    PathString NativeMessage() const;
    // The reason in the system's words ("Permission denied"); empty when the
    // system gave none.
    std::string ReasonText() const;
};

}  // namespace ostrevel
