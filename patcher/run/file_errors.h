#pragma once

#include <stdexcept>

#include "file_failure.h"

namespace ostrevel {

// A failure raised as an exception, for callers of HexFile: EFOpenError when
// the file could not be opened, a FileError for any other failure. The
// message is the failure's, with no system text added.
class FileError : public std::runtime_error {
public:
    explicit FileError(FileFailure failure)
        : std::runtime_error(failure.Message()), failure_(std::move(failure)) {}

    const FileFailure& Failure() const { return failure_; }
    const PathString& Path() const { return failure_.path; }

private:
    FileFailure failure_;
};

// The file could not be opened: "Unable to open file "PATH"".
class EFOpenError : public FileError {
public:
    explicit EFOpenError(PathString path) : FileError({FailureKind::Open, std::move(path), {}}) {}
    explicit EFOpenError(FileFailure failure) : FileError(std::move(failure)) {}
};

}  // namespace ostrevel
