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

bool MatchesVtfOrVpkMask(PathView name) {
    return MatchesVtfMask(name) || MatchesVpkMask(name);
}

}  // namespace ostrevel
