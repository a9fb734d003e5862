#pragma once

#include <cstdint>
#include <system_error>
#include <vector>

#include "patcher/vpk/md5.h"
#include "patcher/vpk/vpk_directory.h"
#include "platform/file_system.h"

namespace ostrevel {

// A byte of an archive chunk that a run changes: where in the archive, what
// the chunk's MD5 was made over and what it will hold.
struct ChunkByte {
    std::uint64_t offset = 0;
    std::byte before{};
    std::byte after{};
};

// One version 2 archive checksum record whose chunk holds bytes the run
// changes, and what became of its check.
struct ChunkCheck {
    const VpkChunkHash* record = nullptr;
    platform::OpenFile* archive = nullptr;
    std::vector<ChunkByte> bytes;

    bool damaged = false;  // its MD5 is not that of its bytes as they were
    Md5Digest after{};     // the MD5 of the chunk as it will be
    std::error_code readError;
};

// Reads each chunk once, checks the MD5 its record keeps against the chunk as
// it was, and makes the MD5 of the chunk as it will be: on up to `threads`
// threads at once (as many as start), as the chunks are independent. The
// archives are only read.
void RunChunkChecks(std::vector<ChunkCheck>& checks, unsigned threads);

}  // namespace ostrevel
