#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "platform/path_string.h"

namespace ostrevel {

// How messages name a file on disk ("PATH") or a texture inside an archive
// ("ARCHIVE:entry", the entry's name in UTF-8).
PathString DisplayName(PathView path, std::string_view entry);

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
    FileFailure() = default;
    FileFailure(FailureKind what, PathString where, std::error_code why, PathString kept = {})
        : kind(what), path(std::move(where)), reason(why), keptOriginal(std::move(kept)) {}

    // A texture inside the archive at `path`: the same failure, about `entry`.
    static FileFailure InArchive(FailureKind what, PathString archive, std::string entry,
                                 std::error_code why) {
        FileFailure failure(what, std::move(archive), why);
        failure.entry = std::move(entry);
        return failure;
    }

    FailureKind kind = FailureKind::Open;
    PathString path;
    // The texture's name inside the archive at `path` (UTF-8); empty when the
    // failure is about the file at `path` itself.
    std::string entry;
    std::error_code reason;
    // Where the file as it was before is kept, when the way back could not
    // give it its name again.
    PathString keptOriginal;

    // "PATH", or "ARCHIVE:entry".
    PathString Display() const { return DisplayName(path, entry); }
    // The text before the quoted path: "Unable to open file ".
    std::string_view Prefix() const;
    // "Unable to open file "PATH"", in UTF-8.
    std::string Message() const;
    // The same in the system's own path form (UTF-16 on Windows).
    PathString NativeMessage() const;
    // The reason in the system's words ("Permission denied"), and where the
    // file as it was is kept if it is not under its name; empty when the
    // system gave no reason.
    std::string ReasonText() const;
};

}  // namespace ostrevel
