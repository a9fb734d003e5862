#pragma once

#include <string>

#include "patcher/run/file_failure.h"
#include "platform/path_string.h"

namespace ostrevel::cli {

// A path as one line of human-readable output: valid UTF-8 and no control
// character, whatever bytes the name holds. Control characters become C
// escapes (\n, \t, \r, or \xHH), bytes that are not UTF-8 become \xHH, and on
// POSIX a backslash becomes \\ so that the escapes cannot be mistaken for a
// name's own characters: C-style escapes, as Bash's $'...' reads them back.
std::string DisplayPath(PathView path);

// The same escaping of UTF-8 text; `backslashes` says whether a backslash is
// escaped too (not in Windows paths, where it separates folders).
std::string EscapeForDisplay(std::string_view text, bool backslashes);

// A failure's message as a line shows it: its fixed wording and the path,
// escaped as above, in double quotes.
std::string DisplayMessage(const FileFailure& failure);

}  // namespace ostrevel::cli
