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
    // The message in the system's own path form (UTF-16 on Windows).
    PathString Message() const { return FromUtf8(prefix_) + OSTREVEL_PATH("\"") + path_ + OSTREVEL_PATH("\""); }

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

}  // namespace ostrevel
