// libFuzzer entry: any bytes, as a whole VPK directory file, through the
// reader of its header, tree and checksums. What it accepts must hold
// together: every entry's preload bytes inside the tree, every entry kept in
// the directory file inside it, every checksum inside its section.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "patcher/vpk/vpk_directory.h"
#include "patcher/vpk/vpk_records.h"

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
    // The writers of the tree's records: a directory whose every CRC is set
    // anew, its first entry moved to an archive of its own, reads back as
    // set, with nothing else changed.
    if (!directory.entries.empty() && directory.version == 1) {
        std::vector<VpkTreeSplice> splices;
        const VpkEntry& first = directory.entries.front();
        splices.push_back(VpkRecordSplice(first, first.crc ^ 1, 7, 11, 13));
        for (std::size_t i = 1; i < directory.entries.size(); ++i) {
            splices.push_back(VpkCrcSplice(directory.entries[i], directory.entries[i].crc ^ 1));
        }
        std::vector<std::byte> file = VpkHeadWithSplices(
            directory, bytes.first(static_cast<std::size_t>(treeEnd)), splices, 0, 0);
        file.insert(file.end(), bytes.begin() + static_cast<std::ptrdiff_t>(treeEnd), bytes.end());
        const VpkParse again = ParseVpkDirectory(file, file.size());
        Require(again.directory.has_value(), "a spliced directory is read");
        Require(again.directory->entries.size() == directory.entries.size(), "as many entries");
        for (std::size_t i = 0; i < directory.entries.size(); ++i) {
            const VpkEntry& was = directory.entries[i];
            const VpkEntry& now = again.directory->entries[i];
            Require(now.path == was.path && now.crc == (was.crc ^ 1), "each entry's CRC as set");
            if (i == 0) {
                Require(now.preloadSize == 0 && now.archiveIndex == 7 && now.archiveOffset == 11 &&
                            now.archiveLength == 13,
                        "the moved entry as set");
            } else {
                Require(now.preloadSize == was.preloadSize &&
                            now.archiveIndex == was.archiveIndex &&
                            now.archiveOffset == was.archiveOffset &&
                            now.archiveLength == was.archiveLength,
                        "the rest as it was");
            }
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
