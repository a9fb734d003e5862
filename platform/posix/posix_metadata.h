#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrevel::platform {

// Whether this process is in `group` (its effective or a supplementary group).
bool InGroup(gid_t group);

// An extended attribute's value; empty when the file has none by that name
// or it cannot be read.
std::optional<std::vector<char>> AttributeValue(int fd, const std::string& name);

// Why a new file made by this process could not take the owner, group or
// attributes of the open file `source` (whose status is `original`); empty
// when it can, as far as can be told without trying.
std::string PredictMetadataObstacle(int source, const struct stat& original);

// Gives the new file `target` the owner, group, access rights and extended
// attributes (POSIX ACLs among them) of the open file `source`, and removes
// any it has that the source lacks (an inherited default ACL). Empty when the
// target now matches the source; otherwise why not. Called after the last
// write of the content: a write clears capabilities and set-id bits.
std::string CopyMetadata(int source, const struct stat& original, int target);

// Whether `target` has the owner, group, access rights and every extended
// attribute of `source` (whose status was `original`), and no other: empty
// when it does, otherwise what differs.
std::string CheckMetadata(int source, const struct stat& original, int target);

}  // namespace ostrevel::platform
