#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.h"

namespace ostrevel {

// How writing a new form of a file ended.
struct ConversionResult {
    enum class Status {
        Done,
        ReadFailed,   // the original could not be read in full: see error
        WriteFailed,  // the new file could not be written in full: see error
        BadData,      // the original is not what its header says: see problem
    };
    Status status = Status::Done;
    std::string problem;
    std::error_code error;

    bool Done() const { return status == Status::Done; }
    static ConversionResult Bad(std::string problem) {
        return {Status::BadData, std::move(problem), {}};
    }
};

// Reads `data.size()` bytes at `from`, however many calls it takes: no error,
// or the system's error, or Reason::EndedEarly when the file ends first.
std::error_code ReadFully(platform::OpenFile& source, std::uint64_t from,
                          std::span<std::byte> data);

// Moves bytes from an original to its replacement through one buffer of at
// most 1 MB, whatever the file's size. Each call is false when a read or a
// write falls short, and Failure() then says which and why.
class ByteCopier {
public:
    ByteCopier(platform::OpenFile& source, platform::ReplacementFile& target,
               std::uint64_t sourceSize);

    bool Copy(std::uint64_t from, std::uint64_t to, std::uint64_t count);
    bool Zeros(std::uint64_t to, std::uint64_t count);
    bool Write(std::uint64_t to, std::span<const std::byte> data);
    bool Read(std::uint64_t from, std::span<std::byte> data);
    const ConversionResult& Failure() const { return failure_; }

private:
    platform::OpenFile& source_;
    platform::ReplacementFile& target_;
    std::vector<std::byte> buffer_;
    ConversionResult failure_;
};

}  // namespace ostrevel
