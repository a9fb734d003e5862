// libFuzzer entry: any bytes, as a whole BSP map, through the lump table and
// the pakfile's ZIP directory. What they accept must hold together: every
// lump inside the file, the central directory inside the pakfile, every local
// header's data offset past the header itself.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "patcher/bsp/bsp_map.h"
#include "patcher/bsp/zip_directory.h"
#include "patcher/bsp/zip_records.h"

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
    const BspRead read = ReadBspHeader(bytes, size);
    // The same bytes as a pakfile on their own, too.
    std::span<const std::byte> zip = bytes;
    if (read.map) {
        for (const BspLump& lump : read.map->lumps) {
            Require(lump.length == 0 || std::uint64_t{lump.offset} + lump.length <= size,
                    "a lump lies inside the file");
        }
        const BspLump& pakfile = read.map->lumps[BspPakfileLump];
        zip = bytes.subspan(pakfile.offset, pakfile.length);
    }
    const ZipEndRead end =
        FindZipEnd(zip.last(std::min<std::size_t>(zip.size(), 65557)), zip.size());
    if (!end.directory) {
        return 0;
    }
    ZipDirectory directory = *end.directory;
    Require(directory.centralOffset + directory.centralSize <= zip.size(),
            "the central directory lies inside the archive");
    if (!ReadZipEntries(zip.subspan(directory.centralOffset, directory.centralSize), directory)
             .empty()) {
        return 0;
    }
    // The writers of the records' fields: what they set is what the reader
    // reads back, and nothing else of the directory changes.
    std::vector<std::byte> central(
        zip.begin() + static_cast<std::ptrdiff_t>(directory.centralOffset),
        zip.begin() + static_cast<std::ptrdiff_t>(directory.centralOffset + directory.centralSize));
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const ZipEntry& entry = directory.entries[i];
        SetZipCentralEntry(central,
                           static_cast<std::size_t>(entry.centralOffset - directory.centralOffset),
                           entry.crc ^ 0x5A5A5A5A, entry.compressedSize + 1, entry.size + 2,
                           entry.localOffset + 3);
    }
    ZipDirectory rewritten = *end.directory;
    Require(ReadZipEntries(central, rewritten).empty(), "rewritten fields are read back");
    Require(rewritten.entries.size() == directory.entries.size(), "as many entries");
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const ZipEntry& was = directory.entries[i];
        const ZipEntry& now = rewritten.entries[i];
        Require(now.crc == (was.crc ^ 0x5A5A5A5A) && now.compressedSize == was.compressedSize + 1 &&
                    now.size == was.size + 2 && now.localOffset == was.localOffset + 3,
                "each field as set");
        Require(now.name == was.name && now.method == was.method && now.flags == was.flags,
                "the rest as it was");
    }
    for (const ZipEntry& entry : directory.entries) {
        if (entry.localOffset >= zip.size()) {
            continue;
        }
        const ZipLocalRead local = CheckZipLocal(zip.subspan(entry.localOffset), entry);
        Require(
            !local.problem.empty() || local.dataOffset >= ZipLocalHeaderSize + entry.name.size(),
            "an entry's data starts after its local header");
    }
    return 0;
}
