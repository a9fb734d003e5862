#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"

// A reader of maps' pakfiles for the tests, written from the public
// descriptions of the map header and of ZIP and sharing nothing with the
// program's own parsers, so that a mistake the program makes in writing a
// pakfile is not one the check makes too.
namespace ostrevel::test {

struct PakfileEntry {
    std::string name;
    std::uint16_t method = 0, flags = 0;
    std::uint32_t crc = 0;  // as the central directory keeps it
    Bytes data;             // decoded: stored as it is, LZMA decoded
    bool decoded = false;   // false when the method is not one this reader decodes
    bool crcRight = false;  // crc32 of the decoded data == crc (and the local header agrees)
};

struct MapPakfile {
    std::uint32_t offset = 0, length = 0;  // lump 40 as the header says
    bool variantLayout = false;
    std::vector<PakfileEntry> entries;
    // Anything that does not hold together: local and central headers that
    // disagree, data outside the lump, a CRC that is wrong...
    std::vector<std::string> problems;
    const PakfileEntry* Find(const std::string& name) const;
};

MapPakfile ReadMapPakfile(const Bytes& map);

}  // namespace ostrevel::test
