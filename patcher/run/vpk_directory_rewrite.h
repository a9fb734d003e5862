#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "patched_copy.h"
#include "patcher/vpk/vpk_directory.h"
#include "patcher/vpk/vpk_records.h"
#include "platform/file_system.h"

namespace ostrevel {

// What changes in a VPK's directory file.
struct VpkDirectoryEdit {
    std::vector<VpkTreeSplice> tree;  // none overlapping
    // After the tree: the data kept in the directory file, the archive
    // checksums (version 2).
    std::vector<BytePatch> patches;
    // Version 2: archive checksum records added after those there are.
    std::vector<std::byte> addedChunkHashes;
    // Data added after the data the directory file holds (converted textures
    // of a VPK without numbered archives): the first `appendedSize` bytes of
    // `appended`.
    platform::OpenFile* appended = nullptr;
    std::uint64_t appendedSize = 0;
};

struct VpkRewriteResult {
    std::error_code readError;
    std::error_code writeError;
    bool Done() const { return !readError && !writeError; }
};

// How many bytes the directory file written anew holds: what a run checks
// against the file-size limit before it writes, a dry run as a real one.
std::uint64_t RewrittenVpkSize(std::uint64_t size, const VpkDirectoryEdit& edit);

// Writes the directory file anew into `target`: its header with the new
// sizes, its tree (`headerAndTree`, as read) with the splices, then every
// byte of `source` (of `size` bytes) after the tree as it is but the patches,
// the data and the checksum records added; for version 2 the tree's, the
// archive checksums' and the whole file's MD5 made again from what is written.
VpkRewriteResult RewriteVpkDirectory(const VpkDirectory& directory,
                                     std::span<const std::byte> headerAndTree,
                                     platform::OpenFile& source, std::uint64_t size,
                                     const VpkDirectoryEdit& edit,
                                     platform::ReplacementFile& target);

}  // namespace ostrevel
