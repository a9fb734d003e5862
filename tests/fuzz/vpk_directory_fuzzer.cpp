// libFuzzer entry: any bytes, as a whole VPK directory file, through the
// reader of its header, tree and checksums. What it accepts must hold
// together: every entry's preload bytes inside the tree, every entry kept in
// the directory file inside it, every checksum inside its section.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "patcher/vpk/vpk_directory.h"

namespace {

void Require(bool promise, const char* what) {
    if (!promise) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace ostrevel;
    const std::span<const std::byte> bytes{reinterpret_cast<const std::byte*>(data), size};
    VpkParse parsed = ParseVpkDirectory(bytes, size);
    if (!parsed.directory) {
        Require(!parsed.problem.empty(), "a refusal says why");
        return 0;
    }
    VpkDirectory& directory = *parsed.directory;
    const std::uint64_t treeEnd = directory.InDirectoryDataOffset();
    Require(treeEnd <= size, "the tree lies in the file");
    for (const VpkEntry& entry : directory.entries) {
        Require(entry.crcOffset + 18 <= treeEnd, "an entry's record lies in the tree");
        Require(entry.preloadOffset + entry.preloadSize <= treeEnd,
                "an entry's preload bytes lie in the tree");
        if (entry.InDirectory()) {
            Require(treeEnd + entry.archiveOffset + std::uint64_t{entry.archiveLength} <= size,
                    "an entry kept in the directory lies in it");
        }
    }
    if (directory.version == 2) {
        Require(
            directory.OtherHashesOffset() + VpkOtherHashesSize + directory.signatureSize <= size,
            "the checksum sections lie in the file");
        const std::string problem = ParseVpkChunkHashes(
            directory, bytes.subspan(static_cast<std::size_t>(directory.ChunkHashesOffset()),
                                     directory.chunkHashesSize));
        Require(problem.empty(), "checksums inside their section are read");
        for (const VpkChunkHash& hash : directory.chunkHashes) {
            Require(hash.md5Offset + 16 <= directory.OtherHashesOffset(),
                    "a chunk's checksum lies in its section");
        }
    }
    return 0;
}
