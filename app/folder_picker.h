#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace ostrevel::app {

// The folder picker Windows users know: the common item dialog for folders,
// modal to `owner`, with `title` as its caption, showing `start` (when not
// empty) with it named in the folder box, so that confirming at once picks it.
// The folder the user confirmed, as a file-system path; nothing on cancel, or
// when the choice has no such path (a virtual folder).
std::optional<std::wstring> PickFolder(HWND owner, const std::wstring& title,
                                       const std::wstring& start);

}  // namespace ostrevel::app
