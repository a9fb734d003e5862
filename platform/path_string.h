#pragma once

#include <string>
#include <string_view>

namespace ostrevel {

// Paths travel in the operating system's own form: UTF-16 on Windows, so that a
// name outside the current code page still opens, and raw bytes on POSIX.
#ifdef _WIN32
using PathChar = wchar_t;
#define OSTREVEL_PATH(text) L##text
inline constexpr PathChar PreferredSeparator = L'\\';
#else
using PathChar = char;
#define OSTREVEL_PATH(text) text
inline constexpr PathChar PreferredSeparator = '/';
#endif

using PathString = std::basic_string<PathChar>;
using PathView = std::basic_string_view<PathChar>;

// UTF-8 for output and messages. On Windows an unpaired surrogate becomes U+FFFD;
// on POSIX the bytes pass through as they are.
std::string ToUtf8(PathView path);
PathString FromUtf8(std::string_view text);

}  // namespace ostrevel
