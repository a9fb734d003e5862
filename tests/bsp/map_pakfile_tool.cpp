// What the tests' pakfile reader reads in a map, for
// map_pakfile_python_test.py:
//   map_pakfile_tool MAP
// prints, tab-separated,
//   pakfile OFFSET LENGTH VARIANT_LAYOUT
//   entry NAME METHOD FLAGS CRC DECODED CRC_RIGHT DATA_HEX
//   problem TEXT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/map_pakfile_reader.h"

int main(int argc, char** argv) {
    // Status 2 means wrong usage, 1 a failure to read or write. Problems found in the map are
    // output like the rest and leave the status 0.
    if (argc != 2) {
        std::fprintf(stderr, "usage: map_pakfile_tool MAP\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened sets the fail bit but not the end-of-file bit, so it ends here
    // instead of passing for an empty map.
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "map_pakfile_tool: cannot read %s\n", argv[1]);
        return 1;
    }
    ostrevel::test::Bytes map(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        map[i] = static_cast<std::byte>(text[i]);
    }
    const ostrevel::test::MapPakfile pakfile = ostrevel::test::ReadMapPakfile(map);
    std::printf("pakfile\t%u\t%u\t%d\n", static_cast<unsigned>(pakfile.offset),
                static_cast<unsigned>(pakfile.length), pakfile.variantLayout ? 1 : 0);
    for (const ostrevel::test::PakfileEntry& entry : pakfile.entries) {
        std::printf("entry\t%s\t%u\t%u\t%u\t%d\t%d\t", entry.name.c_str(),
                    static_cast<unsigned>(entry.method), static_cast<unsigned>(entry.flags),
                    static_cast<unsigned>(entry.crc), entry.decoded ? 1 : 0,
                    entry.crcRight ? 1 : 0);
        // Two digits a byte, without separators; an entry with no data ends in an empty last
        // field.
        for (const std::byte b : entry.data) {
            std::printf("%02x", static_cast<unsigned>(b));
        }
        std::printf("\n");
    }
    for (const std::string& problem : pakfile.problems) {
        std::printf("problem\t%s\n", problem.c_str());
    }
    // Output is buffered, so a failed write may show only at this flush; the caller then gets
    // status 1 rather than cut output that looks complete.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
