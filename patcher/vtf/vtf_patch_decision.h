#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cube_map_layout.h"
#include "decompression_layout.h"
#include "vtf_header_reader.h"

namespace ostrevel {

enum class PatchAction {
    None,                // already 7.4 or older, or not a VTF file
    Relabel,             // the version byte alone is lowered
    ConvertCubeMap,      // rewritten with a seventh face a frame
    DecompressAndLower,  // rewritten with the image data decompressed, the
                         // compression resource removed (and, for an
                         // environment map, a seventh face a frame)
    Skip,                // would not read as 7.4: left alone and reported
};

struct PatchDecision {
    PatchAction action = PatchAction::None;
    std::string skipReason;
    std::optional<CubeMapLayout> cubeMap;              // for ConvertCubeMap
    std::optional<DecompressionLayout> decompression;  // for DecompressAndLower
};

// What to do with a file, from its header (see ReadVtfHeader), its size and
// the bytes at its compression resource's data (see FindCompressionInfo;
// empty when there are none). No I/O.
PatchDecision DecidePatch(const std::optional<VtfHeader>& header, std::uint64_t fileSize,
                          std::span<const std::byte> compressionInfo);

}  // namespace ostrevel
