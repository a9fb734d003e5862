#include "temporary_name.h"

#include <cstdio>

namespace ostrevel::platform {
namespace {

constexpr std::size_t Digits = 16;
constexpr PathView Stem = OSTREVEL_PATH("ostrevel-");
constexpr PathView Extension = OSTREVEL_PATH(".tmp");

}  // namespace

PathString TemporaryName(std::uint64_t value) {
    char digits[Digits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
#ifdef _WIN32
    const PathView lead = OSTREVEL_PATH("~");
#else
    const PathView lead = OSTREVEL_PATH(".");
#endif
    return PathString(lead) + PathString(Stem) + FromUtf8(digits) + PathString(Extension);
}

bool IsTemporaryName(PathView name) {
    if (name.size() != 1 + Stem.size() + Digits + Extension.size() ||
        (name[0] != OSTREVEL_PATH('.') && name[0] != OSTREVEL_PATH('~')) ||
        name.substr(1, Stem.size()) != Stem ||
        name.substr(name.size() - Extension.size()) != Extension) {
        return false;
    }
    for (const PathChar c : name.substr(1 + Stem.size(), Digits)) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!digit) {
            return false;
        }
    }
    return true;
}

}  // namespace ostrevel::platform
