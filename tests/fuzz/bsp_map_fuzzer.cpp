// libFuzzer entry: any bytes, as a whole BSP map, through the lump table and
// the pakfile's ZIP directory. What they accept must hold together: every
// lump inside the file, the central directory inside the pakfile, every local
// header's data offset past the header itself.
#include <cstdio>
#include <cstdlib>
#include <span>

#include "patcher/bsp/bsp_map.h"
#include "patcher/bsp/zip_directory.h"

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
