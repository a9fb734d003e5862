#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "support/temp_tree.h"

namespace ostrevel::test {

struct ReadResource {
    std::array<std::uint8_t, 3> tag{};
    std::uint8_t flags = 0;
    std::uint32_t value = 0;
    Bytes data;  // a data resource's chunk (its length prefix removed); the images' are empty
};

// A VTF of minor version 3 or above as a reader of that version sees it.
struct ReadVtf {
    std::uint32_t minor = 0;
    std::uint16_t firstFrame = 0;
    unsigned faces = 0;
    std::vector<ReadResource> resources;
    Bytes lowRes;
    // images[mip][frame][face], mip 0 the largest.
    std::vector<std::vector<std::vector<Bytes>>> images;
};

// Reads the file the way the engine's readers do: seven faces an environment
// map frame for 7.1 to 7.4 unless the first frame is 0xFFFF, six otherwise;
// formats 37 and 38 as ATI2N and ATI1N up to 7.4 or with `numbered74`.
// Throws std::runtime_error when the image data does not fill the space up to
// the next resource or the end of the file exactly.
ReadVtf ReadTestVtf(const Bytes& file, bool numbered74 = false);

}  // namespace ostrevel::test
