#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "../file_system.h"
#include "posix_open_file.h"
#include "unique_fd.h"

namespace ostrevel::platform {

// Names in a folder, as a swap needs them: where a file's name lives, the
// new file made beside it, the calls that move names. The replacement and the
// scratch file both build on them.

// A temporary name no other file in the folder is likely to have.
std::string NextTemporaryName();

// Which file `name` in the folder is, links not followed; none when nothing
// has the name.
std::optional<FileIdentity> IdentityAt(int folderFd, const char* name);

// Swaps the files two names lead to, in one step.
bool Exchange(int folderFd, const char* first, const char* second);

// Gives `from` the name `to` only if nothing has that name yet.
bool RenameWithoutReplacing(int folderFd, const char* from, const char* to);

// Whether two looks at a file saw the same status change time.
bool SameChangeTime(const struct stat& a, const struct stat& b);

// The folder a file's name lives in, kept open for the swap.
struct NameInFolder {
    std::shared_ptr<const OpenFolder> folder;  // the search's, when it has one
    UniqueFd own;                              // opened here from the path otherwise
    std::string name;
    std::string pathPrefix;  // the path users see, up to the name

    int Fd() const { return folder ? FdOf(*folder) : own.Get(); }
};

// The folder of `file`'s name, open, and the name in it.
std::optional<NameInFolder> LocateName(const FileRef& file);

// Why no file in the folder can be replaced, found before anything is
// written: a folder this process may not write, or one that is append-only
// or immutable (renames and deletions refused there, even to root).
std::error_code FolderObstacle(int folderFd);

// What may not change about the original between the start of its
// replacement and the swap: another name, another owner or mode. Its status
// change time covers everything else (attributes, ACLs, a write by a program
// the lease could not hold off), except across the swap, which sets it.
std::error_code ChangeSince(const struct stat& before, const struct stat& now,
                            bool compareChangeTime);

// Whether the new file can be made without a name (O_TMPFILE) and given one
// at the last moment: where a process without privileges links it through
// /proc, that must be there.
bool CanLinkAnonymous();

// The new file, with no name while it is written where the file system
// allows: a run killed meanwhile leaves nothing behind. Otherwise under a
// hidden temporary name, deleted unless committed.
struct NewFile {
    UniqueFd fd;
    std::string temporary;  // the name it has; empty while it has none
    int error = 0;
};

NewFile CreateNewFile(int folderFd);

}  // namespace ostrevel::platform
