#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

#include "patcher/vpk/vpk_directory.h"
#include "platform/file_system.h"

namespace ostrevel {

// Bytes of the directory file that change, where they are.
struct VpkBytePatch {
    std::uint64_t offset = 0;
    std::vector<std::byte> bytes;
};

struct VpkRewriteResult {
    std::error_code readError;
    std::error_code writeError;
    bool Done() const { return !readError && !writeError; }
};

// Reads `length` bytes of the directory file at `offset` as they will be
// once patched.
std::error_code ReadPatched(platform::OpenFile& source, std::uint64_t offset,
                            std::span<std::byte> buffer, const std::vector<VpkBytePatch>& patches);

// Writes the directory file anew into `target`: every byte of `source` (of
// `size` bytes) as it is but the patches, and for version 2 the tree's, the
// archive checksums' and the whole file's MD5 made again from what is written.
VpkRewriteResult RewriteVpkDirectory(const VpkDirectory& directory, platform::OpenFile& source,
                                     std::uint64_t size, std::vector<VpkBytePatch> patches,
                                     platform::ReplacementFile& target);

}  // namespace ostrevel
