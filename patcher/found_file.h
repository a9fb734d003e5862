#pragma once

#include <memory>
#include <optional>

#include "platform/file_system.h"

namespace ostrevel {

// A file that the search found: its path as the user sees it and, while the
// folder is still open, the way to open it by name in that folder.
struct FoundFile {
    PathString path;
    std::shared_ptr<const platform::OpenFolder> folder;  // null: opened by path
    std::size_t nameOffset = 0;                          // where the name starts in path
    bool listedAsFile = false;
    std::optional<platform::FileIdentity> identity;  // when the listing told it
};

}  // namespace ostrevel
