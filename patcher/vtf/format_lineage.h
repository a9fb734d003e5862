#pragma once

#include <cstdint>
#include <string>

#include "vtf_header_reader.h"
#include "vtf_image_format.h"

namespace ostrevel {

// What a file's image format number means: the meaning of the lineage that
// wrote the file, or why that cannot be known.
struct FormatReading {
    const FormatMeaning* meaning = nullptr;  // null: see problem
    std::string problem;
};

// A 7.5 or 7.6 file numbers its format as the 7.5 writers do, but a writer
// that keeps the 7.4 readers' numbers in every version may have written 37
// (ATI2N) or 38 (ATI1N): for those numbers the size of the image data the
// file holds decides, and where it fits both meanings or neither, nothing
// does. Any other number 7.4 readers take for something else (30 to 36) must
// have the size of the 7.5 writers' format. Compressed image data is written
// by 7.6 writers alone, which number as the 7.5 writers do; that each chunk
// decompresses to exactly the size that meaning gives is checked as it is
// decompressed. No I/O.
FormatReading ReadFormat(const VtfHeader& header, std::uint64_t fileSize, bool compressed);

}  // namespace ostrevel
