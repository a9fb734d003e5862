#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "patcher/vpk/vpk_directory.h"
#include "patched_copy.h"
#include "platform/file_system.h"

namespace ostrevel {

// A piece of the tree replaced: `removed` bytes at `offset` (of the file)
// give way to `inserted`, which may be longer or shorter.
struct VpkTreeSplice {
    std::uint64_t offset = 0;
    std::uint64_t removed = 0;
    std::vector<std::byte> inserted;
};

// What changes in the directory file.
struct VpkDirectoryEdit {
    std::vector<VpkTreeSplice> tree;  // none overlapping
    // After the tree: the data kept in the directory file, the archive
    // checksums (version 2).
    std::vector<BytePatch> patches;
    // Version 2: archive checksum records added after those there are.
    std::vector<std::byte> addedChunkHashes;
    // Data added after the data the directory file holds (converted textures
    // of a VPK without numbered archives).
    std::vector<std::byte> appended;
};

struct VpkRewriteResult {
    std::error_code readError;
    std::error_code writeError;
    bool Done() const { return !readError && !writeError; }
};

// Writes the directory file anew into `target`: its header with the new
// sizes, its tree (`headerAndTree`, as read) with the splices, then every
// byte of `source` (of `size` bytes) after the tree as it is but the patches,
// the checksum records added; for version 2 the tree's, the archive
// checksums' and the whole file's MD5 made again from what is written.
VpkRewriteResult RewriteVpkDirectory(const VpkDirectory& directory,
                                     std::span<const std::byte> headerAndTree,
                                     platform::OpenFile& source, std::uint64_t size,
                                     const VpkDirectoryEdit& edit,
                                     platform::ReplacementFile& target);

}  // namespace ostrevel
