#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "vtf_compression_info.h"

namespace ostrevel {

// Decompresses one chunk of image data after another, in pieces of any size,
// so that no chunk is ever held whole.
class ChunkDecoder {
public:
    struct Step {
        std::size_t read = 0;     // input bytes used
        std::size_t written = 0;  // output bytes produced
        bool ended = false;       // the chunk's stream is complete
        bool failed = false;      // the input is not a valid stream
    };

    virtual ~ChunkDecoder() = default;
    // Forgets the previous chunk. The next decompresses to `expectedBytes`,
    // and takes no more memory than that needs, whatever its stream says.
    // Memory that cannot be had throws std::bad_alloc, here or in Decode.
    // Empty when the decoder is ready; otherwise why its library cannot
    // start it, which says nothing about the file's data.
    [[nodiscard]] virtual std::string Begin(std::uint64_t expectedBytes) = 0;
    virtual Step Decode(std::span<const std::byte> input, std::span<std::byte> output) = 0;
};

// A decoder for the method; std::bad_alloc when it cannot be made.
std::unique_ptr<ChunkDecoder> MakeChunkDecoder(CompressionMethod method);

}  // namespace ostrevel
