#pragma once

#include <cstdint>

#include "platform/path_string.h"

namespace ostrevel {

// The mask "*.vtf" on a whole long name, letter case ignored: ".vtf" itself
// matches, "a.vtf.bak" and "a.vtfx" do not.
bool MatchesVtfMask(PathView name);

// The same for "*.vpk".
bool MatchesVpkMask(PathView name);

// "NAME_000.vpk", "NAME_1000.vpk" and the like (any number of digits): a
// numbered archive of a VPK, whose textures a run reaches through its
// directory file, never a directory file itself.
bool IsNumberedVpkArchive(PathView name);

// What a VPK's name makes it: a directory file whose data lies in numbered
// archives beside it ("NAME_dir.vpk"), one of those archives (never a
// directory, whatever it holds), or a VPK that holds its data itself.
enum class VpkRole { DirectoryOfSet, NumberedArchive, SingleFile };
VpkRole RoleOfVpk(PathView name);

// "NAME_dir.vpk" -> "NAME_007.vpk": the name the engine gives archive 7 of
// the set (three digits at least).
PathString NumberedArchivePath(PathView directory, std::uint16_t index);

// "NAME_007.vpk" -> "NAME_dir.vpk", the file name alone: the directory file
// through which the archive's textures are reached.
PathString DirectoryNameFor(PathView numberedArchive);

// The same for "*.bsp".
bool MatchesBspMask(PathView name);

// An archive whose textures a run lowers: "*.vpk" but a numbered archive, or
// "*.bsp".
bool MatchesArchiveMask(PathView name);

// "*.vtf" or an archive: what a run that takes archives looks for.
bool MatchesTextureOrArchiveMask(PathView name);

// What a folder run's search yields: textures, archives (run or counted as
// passed over), and what a killed run left under a temporary name (told).
bool MatchesSearchedName(PathView name);

}  // namespace ostrevel
