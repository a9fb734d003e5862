#include "bsp_map.h"

#include "patcher/bytes/little_endian.h"

namespace ostrevel {
namespace {

// The lumps as one layout reads them; empty when one lies outside the file or
// none has any bytes.
std::optional<std::array<BspLump, BspLumpCount>> Lumps(std::span<const std::byte> header,
                                                       std::uint64_t fileSize, bool variant) {
    std::array<BspLump, BspLumpCount> lumps{};
    bool any = false;
    for (std::size_t i = 0; i < BspLumpCount; ++i) {
        const std::size_t at = 8 + i * 16;
        BspLump& lump = lumps[i];
        lump.offset = LoadLe32(header, variant ? at + 4 : at);
        lump.length = LoadLe32(header, variant ? at + 8 : at + 4);
        lump.entryOffset = at;
        if (lump.length != 0 &&
            (lump.offset < BspHeaderSize || std::uint64_t{lump.offset} + lump.length > fileSize)) {
            return std::nullopt;
        }
        any = any || lump.length != 0;
    }
    // A table that gives no lump at all is another layout read wrongly.
    if (!any) {
        return std::nullopt;
    }
    return lumps;
}

}  // namespace

BspRead ReadBspHeader(std::span<const std::byte> header, std::uint64_t fileSize) {
    if (header.size() < 8 || header[0] != std::byte{'V'} || header[1] != std::byte{'B'} ||
        header[2] != std::byte{'S'} || header[3] != std::byte{'P'}) {
        return {};
    }
    BspMap map;
    map.version = LoadLe32(header, 4);
    if (map.version < 19 || map.version > 21) {
        return {
            std::nullopt,
            "VBSP version " + std::to_string(map.version) + ", which this program does not read",
            true};
    }
    if (header.size() < BspHeaderSize) {
        return {std::nullopt, "its header is cut short"};
    }
    if (auto lumps = Lumps(header, fileSize, false)) {
        map.lumps = *lumps;
        return {map, {}};
    }
    if (auto lumps = Lumps(header, fileSize, true)) {
        map.lumps = *lumps;
        map.variantLayout = true;
        return {map, {}};
    }
    return {std::nullopt, "its lumps lie outside the file"};
}

std::uint64_t BspLumpPlaceOffset(const BspMap& map, std::size_t lump) {
    return map.lumps[lump].entryOffset + (map.variantLayout ? 4 : 0);
}

std::array<std::byte, 8> BspLumpPlace(std::uint32_t offset, std::uint32_t length) {
    std::array<std::byte, 8> place{};
    StoreLe32(place, 0, offset);
    StoreLe32(place, 4, length);
    return place;
}

}  // namespace ostrevel
