#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrevel {

constexpr std::size_t BspLumpCount = 64;
constexpr std::size_t BspHeaderSize = 8 + BspLumpCount * 16 + 4;
constexpr std::size_t BspPakfileLump = 40;

struct BspLump {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint64_t entryOffset = 0;  // where this lump's entry is in the header
};

struct BspMap {
    std::uint32_t version = 0;
    // The layout some branches write: each lump's version before its place.
    bool variantLayout = false;
    std::array<BspLump, BspLumpCount> lumps{};
};

// From the first BspHeaderSize bytes of a file of `fileSize` bytes: a VBSP
// map of versions 19 to 21, or why it is not one this program reads. Neither
// a map nor a problem: not a VBSP file at all. The layout of the lump table is
// the one under which every lump lies inside the file.
struct BspRead {
    std::optional<BspMap> map;
    std::string problem;
};
BspRead ReadBspHeader(std::span<const std::byte> header, std::uint64_t fileSize);

// Where in the header a lump's place and length are (8 bytes), in the map's
// layout, and those 8 bytes for a lump at `offset` of `length` bytes.
std::uint64_t BspLumpPlaceOffset(const BspMap& map, std::size_t lump);
std::array<std::byte, 8> BspLumpPlace(std::uint32_t offset, std::uint32_t length);

}  // namespace ostrevel
