#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/file_system.h"

namespace ostrevel {

// Reads `data.size()` bytes at `from`, however many calls it takes; false when
// the file ends or a read fails first.
bool ReadFully(platform::OpenFile& source, std::uint64_t from, std::span<std::byte> data);

// Moves bytes from an original to its replacement through one buffer of at
// most 1 MB, whatever the file's size. Each call is false when a read or a
// write falls short.
class ByteCopier {
public:
    ByteCopier(platform::OpenFile& source, platform::ReplacementFile& target,
               std::uint64_t sourceSize);

    bool Copy(std::uint64_t from, std::uint64_t to, std::uint64_t count);
    bool Zeros(std::uint64_t to, std::uint64_t count);
    bool Write(std::uint64_t to, std::span<const std::byte> data);
    bool Read(std::uint64_t from, std::span<std::byte> data);

private:
    platform::OpenFile& source_;
    platform::ReplacementFile& target_;
    std::vector<std::byte> buffer_;
};

}  // namespace ostrevel
