#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace ostrevel::test {

// A texture as the engine reader of the 2013 SDK's branch (the one that stops
// at 7.4) loads it, written here from how that reader behaves, not from its
// code, and independent of the product's format code.
struct Loaded74 {
    struct Entry {
        std::array<std::uint8_t, 3> tag{};
        std::uint8_t flags = 0;
        std::uint32_t value = 0;
    };
    struct Resource {
        std::array<std::uint8_t, 3> tag{};
        Bytes data;  // its chunk without the length before it
    };

    std::int32_t minor = 0;
    std::uint32_t flags = 0;  // after the version's fix-ups
    std::int32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t frames = 0;
    std::uint16_t firstFrame = 0;
    // Faces an environment map frame holds (seven, the last a sphere map)
    // and those read from the file (six in 7.0, seven after).
    std::uint32_t faces = 0;
    std::uint32_t facesRead = 0;
    // Every level down to 1 x 1 x 1, whatever the header says; the file holds
    // the largest `storedMips` of them.
    std::uint32_t mips = 0;
    std::uint32_t storedMips = 0;
    // The levels loaded, 0 the largest: fewer where streaming flags or a
    // stream-settings resource say the others come later.
    std::uint32_t finestMip = 0;
    std::uint32_t coarsestMip = 0;
    std::vector<Entry> dictionary;    // as the file lists it
    std::vector<Resource> resources;  // every other chunk, loaded in table order
    Bytes lowRes;
    // images[mip][frame][face], mip 0 the largest; empty where not loaded.
    std::vector<std::vector<std::vector<Bytes>>> images;

    // Whether the reader's lookup, a binary search over the dictionary, finds
    // an entry of this tag: what it does not find, it does not load.
    bool Finds(std::array<std::uint8_t, 3> tag) const;
};

// What the reader loaded, or why it refused the file (loaded is then false).
struct Read74Result {
    bool loaded = false;
    std::string refusal;
    Loaded74 texture;
};

// Loads `file` by that reader's rules: the minor versions it reads (0 to 4)
// and the fix-ups of the older ones (no depth before 7.2, no resource table
// before 7.3, the flags 7.3 did not define cleared up to 7.3); the sizes it
// refuses (a dimension of 0, a cube map that is not square or is a volume,
// more than 2^25 pixels counting depth and frames, more than 32 resources, a
// format it does not define); the low-resolution image, the other resources
// and the image data each found in the dictionary by its binary search, the
// image data required; the faces of a cube map by version (the first frame
// plays no part); and the streaming flags and stream settings that leave
// levels for later. Formats 30 to 36, which 7.4 readers take for depth and
// empty formats, are refused here: no lowered texture may hold one.
Read74Result Read74(std::span<const std::byte> file);

}  // namespace ostrevel::test
