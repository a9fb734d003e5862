/*
 * Converts paths between UTF-16 and UTF-8 with two system calls each way: the first gets no output
 * buffer and returns the length needed, the second fills a string of exactly that length.
 */
#include <windows.h>

#include "../path_string.h"

namespace ostrevel {

std::string ToUtf8(PathView path) {
    // The system call fails on a length of zero, so empty input returns before it.
    if (path.empty()) {
        return {};
    }
    const int length = static_cast<int>(path.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, path.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, path.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

PathString FromUtf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    PathString path(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, path.data(), size);
    return path;
}

}  // namespace ostrevel
