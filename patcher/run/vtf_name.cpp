#include "vtf_name.h"

namespace ostrevel {
namespace {

bool EndsWithExtension(PathView name, PathView extension) {
    if (name.size() < extension.size()) {
        return false;
    }
    const PathView tail = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < extension.size(); ++i) {
        PathChar c = tail[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<PathChar>(c - 'A' + 'a');
        }
        if (c != extension[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool MatchesVtfMask(PathView name) {
    return EndsWithExtension(name, OSTREVEL_PATH(".vtf"));
}

bool MatchesVpkMask(PathView name) {
    return EndsWithExtension(name, OSTREVEL_PATH(".vpk"));
}

bool IsNumberedVpkArchive(PathView name) {
    // "_N.vpk" with any number of digits: the data of a directory file
    // "NAME_dir.vpk", found through it. Sets past 999 archives count on.
    constexpr std::size_t Extension = 4;
    if (!MatchesVpkMask(name)) {
        return false;
    }
    std::size_t at = name.size() - Extension;
    const std::size_t digitsEnd = at;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') {
        --at;
    }
    return at < digitsEnd && at > 0 && name[at - 1] == '_';
}

bool MatchesBspMask(PathView name) {
    return EndsWithExtension(name, OSTREVEL_PATH(".bsp"));
}

bool MatchesArchiveMask(PathView name) {
    return (MatchesVpkMask(name) && !IsNumberedVpkArchive(name)) || MatchesBspMask(name);
}

bool MatchesTextureOrArchiveMask(PathView name) {
    return MatchesVtfMask(name) || MatchesArchiveMask(name);
}

}  // namespace ostrevel
