#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bytes.h"

// A reader of VPK sets for the tests, written from the format's public
// description and sharing nothing with the program's own parser, so that a
// mistake the program makes in writing a set is not one the check makes too.
namespace ostrevel::test {

struct VpkSetEntry {
    std::string path;       // "folder/name.ext"
    std::uint32_t crc = 0;  // as the directory keeps it
    std::uint16_t preloadSize = 0;
    std::uint16_t archive = 0;  // 0x7FFF: in the directory file
    std::uint32_t offset = 0, length = 0;
    Bytes data;             // preload bytes, then the archive's bytes
    bool crcRight = false;  // crc32 of data == crc
};

struct VpkSet {
    std::uint32_t version = 0;
    std::vector<VpkSetEntry> entries;
    // Everything wrong: a CRC that is not of its entry's bytes, an entry past
    // its archive's end, an archive missing, in version 2 each MD5 (archive
    // chunks, tree, archive section, whole file) that is not of what it
    // covers, each in a short sentence naming the entry or the chunk.
    std::vector<std::string> problems;
    const VpkSetEntry* Find(const std::string& path) const;
};

// Reads the directory file at `directory` and the numbered archives its
// entries name, beside it (NAME_dir.vpk -> NAME_000.vpk, NAME_001.vpk ...; a
// NAME.vpk has none).
VpkSet ReadVpkSet(const std::filesystem::path& directory);

}  // namespace ostrevel::test
