#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "platform/file_system.h"

namespace ostrevel {

// Bytes of a file that change, where they are.
struct BytePatch {
    std::uint64_t offset = 0;
    std::vector<std::byte> bytes;
};

// Reads `buffer.size()` bytes of a file at `offset` as they will be once
// patched.
std::error_code ReadPatched(platform::OpenFile& source, std::uint64_t offset,
                            std::span<std::byte> buffer, const std::vector<BytePatch>& patches);

// Writes all of `bytes` at `at`, however many calls it takes.
std::error_code WriteAll(platform::ReplacementFile& target, std::uint64_t at,
                         std::span<const std::byte> bytes);

struct CopyResult {
    std::error_code readError;
    std::error_code writeError;
    bool Done() const { return !readError && !writeError; }
};

// Writes `size` bytes of `source` into `target`, patched, through one buffer
// of at most 1 MB.
CopyResult CopyPatched(platform::OpenFile& source, std::uint64_t size,
                       const std::vector<BytePatch>& patches, platform::ReplacementFile& target);

}  // namespace ostrevel
