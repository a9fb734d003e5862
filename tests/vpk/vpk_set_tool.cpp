// What the tests' VPK reader reads in a set, for vpk_set_python_test.py:
//   vpk_set_tool DIRECTORY_FILE
// prints, tab-separated,
//   version N
//   entry PATH CRC PRELOAD_SIZE ARCHIVE OFFSET LENGTH CRC_RIGHT DATA_HEX
//   problem TEXT
#include <cstdio>

#include "support/vpk_set_reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vpk_set_tool DIRECTORY_FILE\n");
        return 2;
    }
    const ostrevel::test::VpkSet set = ostrevel::test::ReadVpkSet(argv[1]);
    std::printf("version\t%u\n", static_cast<unsigned>(set.version));
    for (const ostrevel::test::VpkSetEntry& entry : set.entries) {
        std::printf("entry\t%s\t%u\t%u\t%u\t%u\t%u\t%d\t", entry.path.c_str(),
                    static_cast<unsigned>(entry.crc), static_cast<unsigned>(entry.preloadSize),
                    static_cast<unsigned>(entry.archive), static_cast<unsigned>(entry.offset),
                    static_cast<unsigned>(entry.length), entry.crcRight ? 1 : 0);
        for (const std::byte b : entry.data) {
            std::printf("%02x", static_cast<unsigned>(b));
        }
        std::printf("\n");
    }
    for (const std::string& problem : set.problems) {
        std::printf("problem\t%s\n", problem.c_str());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
