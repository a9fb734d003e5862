#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace ostrevel::platform {

// Whether this process is in `group` (its effective or a supplementary group).
bool InGroup(gid_t group);

// An extended attribute's value; empty when the file has none by that name
// or it cannot be read.
std::optional<std::vector<char>> AttributeValue(int fd, const std::string& name);

// What became of carrying a file's metadata over to a new file: nothing in
// the way; an obstacle, which this process cannot overcome (it may not give
// the file away, or set an attribute only a privileged process may set); or
// the system's error (a full disk, a quota, an I/O error), which is a
// failure like any other write's.
struct MetadataResult {
    std::string obstacle;
    std::error_code error;

    bool Kept() const { return obstacle.empty() && !error; }
};

// Why a new file made by this process could not take the owner, group or
// attributes of the open file `source` (whose status is `original`); empty
// when it can, as far as can be told without trying. The dry run and the run
// both ask this before anything is written.
std::string PredictMetadataObstacle(int source, const struct stat& original);

// Gives the new file `target` the owner, group, access rights and extended
// attributes (POSIX ACLs among them) of the open file `source`, and removes
// any it has that the source lacks (an inherited default ACL). Called after
// the last write of the content: a write clears capabilities and set-id bits.
MetadataResult CopyMetadata(int source, const struct stat& original, int target);

// Whether `target` has the owner, group, access rights and every extended
// attribute of `source` (whose status was `original`), and no other: kept
// when it does, otherwise what differs, or the system's error when either
// file could not be asked.
MetadataResult CheckMetadata(int source, const struct stat& original, int target);

}  // namespace ostrevel::platform
