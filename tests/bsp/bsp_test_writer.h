#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace ostrevel::test {

struct ZipTestEntry {
    std::string name;
    Bytes data;
    std::uint16_t method = 0;  // written as given; the data is stored as it is
    // For data that is encoded (an LZMA entry): the bytes it decodes to,
    // whose CRC and size the headers give.
    std::optional<Bytes> decoded = std::nullopt;
    std::uint16_t flags = 0;  // general purpose flags, in both headers
};

// A ZIP entry's data compressed with LZMA (method 14), as ZIP archivers
// write it: its prologue, its properties and the stream, with or without an
// end marker.
ZipTestEntry LzmaZipEntry(std::string name, const Bytes& data, bool endMarker);

// A ZIP archive, as map packers write a pakfile: local headers and data, the
// central directory, the end record. CRCs and sizes right.
Bytes ZipArchive(const std::vector<ZipTestEntry>& entries);

struct BspTestMap {
    std::uint32_t version = 20;
    bool variantLayout = false;
    Bytes pakfile;  // lump 40; a planes lump and a game lump before it
    // Whether the pakfile is the map's last lump; otherwise the game lump's
    // bytes follow it.
    bool pakfileLast = true;
};

Bytes BspFile(const BspTestMap& map);

// Where lump 40 of a map written by BspFile lies: its offset and length.
std::pair<std::uint32_t, std::uint32_t> PakfileOf(const Bytes& map, bool variantLayout);

}  // namespace ostrevel::test
