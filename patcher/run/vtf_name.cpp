#include "vtf_name.h"

namespace ostrevel {

bool MatchesVtfMask(PathView name) {
    constexpr PathView Extension = OSTREVEL_PATH(".vtf");
    if (name.size() < Extension.size()) {
        return false;
    }
    const PathView tail = name.substr(name.size() - Extension.size());
    for (std::size_t i = 0; i < Extension.size(); ++i) {
        PathChar c = tail[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<PathChar>(c - 'A' + 'a');
        }
        if (c != Extension[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace ostrevel
