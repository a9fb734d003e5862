#pragma once

#include <stdexcept>

#include "file_failure.h"

namespace ostrevel {

// A file's failure raised as an exception, for the application's standard
// error report: EFOpenError when the file could not be opened, a FileError
// for any other failure. The message is the failure's, with no system text
// added. The engine itself never throws for a file: its failures are values
// (FileFailure); the window raises one where a failure ends its run.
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

// Raises the failure as the exception of its kind.
[[noreturn]] inline void RaiseFileError(FileFailure failure) {
    if (failure.kind == FailureKind::Open) {
        throw EFOpenError(std::move(failure));
    }
    throw FileError(std::move(failure));
}

}  // namespace ostrevel
