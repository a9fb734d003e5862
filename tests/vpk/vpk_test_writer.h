#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace ostrevel::test {

struct VpkTestEntry {
    std::string path;  // "folder/name.ext"
    Bytes data;
    bool inDirectory = false;   // after the tree, in the directory file
    std::uint16_t archive = 0;  // otherwise this numbered archive
    std::uint16_t preload = 0;  // the first bytes kept in the tree
};

struct VpkTestSet {
    std::uint32_t version = 1;
    std::uint32_t chunkSize = 1 << 20;  // version 2: the MD5 chunks of the archives
    Bytes signature;                    // version 2: the signature section as it is
    std::vector<VpkTestEntry> entries;
};

// Writes `name` ("pak01_dir.vpk") and the numbered archives its entries use
// beside it, with every CRC and, in version 2, every MD5 right.
void WriteVpk(const TempTree& tree, const std::string& name, const VpkTestSet& set);

// Both read the set on disk back with ReadVpkSet (support/vpk_set_reader.h),
// not with the program's parser.

// An entry's bytes as the set on disk has them now (preload, then data).
Bytes VpkEntryBytes(const TempTree& tree, const std::string& name, const std::string& path);

// Everything wrong with the set on disk: each CRC that is not of its entry's
// bytes, an entry outside its archive, a missing archive, each MD5 of version
// 2 that is not of what it covers. Empty when the set is whole.
std::vector<std::string> VpkProblems(const TempTree& tree, const std::string& name);

}  // namespace ostrevel::test
