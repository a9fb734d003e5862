/*
 * Judges file names by their endings alone, without opening a file, and turns the name of a VPK
 * directory file into those of its numbered archives and back. One suffix test that ignores case
 * carries the masks, and the wider masks are built from the narrower ones, so a change to one
 * reaches the folder search too. The two name builders check nothing and rely on the caller to
 * pass a name of the right role.
 */
#include "vtf_name.h"

#include <string>

#include "platform/temporary_name.h"

namespace ostrevel {
namespace {

// Only the name is folded, and only A to Z, so the extension must be passed in lower case or it
// can never match.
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
    // For "a_12.vpk" the scan starts at 4, stops at 2 and finds the underscore at 1. "12.vpk" runs
    // down to 0 and "a_dir.vpk" has no digits, so both fail.
    std::size_t at = name.size() - Extension;
    const std::size_t digitsEnd = at;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') {
        --at;
    }
    return at < digitsEnd && at > 0 && name[at - 1] == '_';
}

VpkRole RoleOfVpk(PathView name) {
    if (IsNumberedVpkArchive(name)) {
        return VpkRole::NumberedArchive;
    }
    return EndsWithExtension(name, OSTREVEL_PATH("_dir.vpk")) ? VpkRole::DirectoryOfSet
                                                              : VpkRole::SingleFile;
}

// The last eight characters are cut off unread, so the name must already end in "_dir.vpk" in some
// letter case. Index 7 is padded to "007", while 1000 keeps its four digits.
PathString NumberedArchivePath(PathView directory, std::uint16_t index) {
    constexpr std::size_t Suffix = 8;  // "_dir.vpk"
    std::string number = std::to_string(index);
    number.insert(0, number.size() < 3 ? 3 - number.size() : 0, '0');
    return PathString(directory.substr(0, directory.size() - Suffix)) + OSTREVEL_PATH("_") +
           FromUtf8(number) + OSTREVEL_PATH(".vpk");
}

PathString DirectoryNameFor(PathView numberedArchive) {
    const std::size_t slash = numberedArchive.find_last_of(OSTREVEL_PATH("\\/"));
    PathView name = slash == PathView::npos ? numberedArchive : numberedArchive.substr(slash + 1);
    // The last underscore is the one before the number: "a_b_007.vpk" gives "a_b_dir.vpk". The
    // folder is gone by now, so an underscore in it cannot be taken for this one.
    name = name.substr(0, name.rfind(OSTREVEL_PATH('_')));
    return PathString(name) + OSTREVEL_PATH("_dir.vpk");
}

bool MatchesBspMask(PathView name) {
    return EndsWithExtension(name, OSTREVEL_PATH(".bsp"));
}

bool MatchesArchiveMask(PathView name) {
    return (MatchesVpkMask(name) && !IsNumberedVpkArchive(name)) || MatchesBspMask(name);
}

bool MatchesSearchedName(PathView name) {
    return MatchesTextureOrArchiveMask(name) || platform::IsTemporaryName(name);
}

bool MatchesTextureOrArchiveMask(PathView name) {
    return MatchesVtfMask(name) || MatchesArchiveMask(name);
}

}  // namespace ostrevel
