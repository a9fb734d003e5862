#pragma once

#include <string>

#include "decompression_layout.h"
#include "platform/file_system.h"

namespace ostrevel {

struct DecompressionResult {
    enum class Status {
        Done,
        ReadFailed,   // the original could not be read in full
        WriteFailed,  // the new file could not be written in full
        BadData,      // the compressed data is not what the header says: see problem
    };
    Status status = Status::Done;
    std::string problem;
};

// Reads the list of chunk sizes and checks that they add up to the compressed
// image data exactly. Reads a block of the list at a time.
DecompressionResult CheckChunkSizes(const DecompressionLayout& layout, platform::OpenFile& source);

// Writes the 7.4 form of the file into `target`, decompressing one chunk after
// another through fixed buffers: every chunk must decompress to exactly the
// bytes its image takes, with nothing left over. On BadData the target holds a
// partial file, which the caller discards.
DecompressionResult WriteDecompressedVtf(const DecompressionLayout& layout,
                                         platform::OpenFile& source,
                                         platform::ReplacementFile& target);

}  // namespace ostrevel
