#pragma once

#include <sys/stat.h>

#include <string>

namespace ostrevel::platform {

// Why a new file made by this process could not take the owner and group of
// `original`; empty when it can, as far as can be told without trying.
std::string PredictOwnerObstacle(const struct stat& original);

// Gives the new file `target` the owner, group, access rights and extended
// attributes (POSIX ACLs among them) of the open file `source`, and removes
// any it has that the source lacks (an inherited default ACL). Empty when the
// target now matches the source; otherwise why not.
std::string CopyMetadata(int source, const struct stat& original, int target);

}  // namespace ostrevel::platform
