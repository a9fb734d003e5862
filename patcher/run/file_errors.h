#pragma once

#include <stdexcept>

#include "platform/path_string.h"

namespace ostrevel {

// A file that could not be handled. The message names the path exactly as the
// search delivered it, in double quotes, with no system text added.
class FileError : public std::runtime_error {
public:
    FileError(std::string_view prefix, PathString path)
        : std::runtime_error(std::string(prefix) + "\"" + ToUtf8(path) + "\""),
          path_(std::move(path)),
          prefix_(prefix) {}

    const PathString& Path() const { return path_; }
    // The text before the quoted path, for front ends that show the path
    // their own way.
    const std::string& Prefix() const { return prefix_; }
    // The message in the system's own path form (UTF-16 on Windows).
    PathString Message() const {
        return FromUtf8(prefix_) + OSTREVEL_PATH("\"") + path_ + OSTREVEL_PATH("\"");
    }

private:
    PathString path_;
    std::string prefix_;
};

class EFOpenError : public FileError {
public:
    explicit EFOpenError(PathString path) : FileError("Unable to open file ", std::move(path)) {}
};

class EWriteError : public FileError {
public:
    explicit EWriteError(PathString path) : FileError("Unable to write file ", std::move(path)) {}
};

// Somebody else replaced or changed the file while the run had it in hand; it
// was left as they left it.
class EChangedError : public FileError {
public:
    explicit EChangedError(PathString path)
        : FileError("Another program changed file ", std::move(path)) {}
};

// A folder whose content could not be listed, in full or in part.
class EFolderError : public FileError {
public:
    explicit EFolderError(PathString path) : FileError("Unable to read folder ", std::move(path)) {}
};

}  // namespace ostrevel
