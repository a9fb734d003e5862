#include "long_path.h"

#include <windows.h>

namespace ostrevel::platform {
namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// A path that the \\?\ prefix can take as it is: absolute, backslashes only,
// no "." or ".." components (the prefix turns off all normalisation).
bool IsPlainAbsolute(const PathString& path) {
    const bool driveAbsolute = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    const bool unc = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
    if (!driveAbsolute && !unc) {
        return false;
    }
    if (path.find(L'/') != PathString::npos) {
        return false;
    }
    std::size_t start = unc ? 2 : 3;
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == PathString::npos) {
            end = path.size();
        }
        const PathView part(path.data() + start, end - start);
        if (part == L"." || part == L"..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

PathString FullPath(const PathString& path) {
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    PathString full(size, L'\0');
    size = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (size == 0 || size >= full.size()) {
        return path;
    }
    full.resize(size);
    return full;
}

}  // namespace

PathString ToExtendedLengthPath(const PathString& path) {
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
        return path;
    }
    const PathString absolute = IsPlainAbsolute(path) ? path : FullPath(path);
    if (absolute.size() >= 2 && IsSeparator(absolute[0]) && IsSeparator(absolute[1])) {
        return L"\\\\?\\UNC\\" + absolute.substr(2);
    }
    return L"\\\\?\\" + absolute;
}

}  // namespace ostrevel::platform
