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
    // "_NNN.vpk": the data of a directory file "NAME_dir.vpk", found through it.
    constexpr std::size_t Tail = 8;
    if (!MatchesVpkMask(name) || name.size() < Tail) {
        return false;
    }
    const PathView tail = name.substr(name.size() - Tail, 4);
    return tail[0] == '_' && tail[1] >= '0' && tail[1] <= '9' && tail[2] >= '0' && tail[2] <= '9' &&
           tail[3] >= '0' && tail[3] <= '9';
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
