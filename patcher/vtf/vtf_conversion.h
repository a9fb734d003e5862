#pragma once

#include "byte_copier.h"
#include "conversion_plan.h"
#include "platform/file_system.h"

namespace ostrevel {

// For compressed image data: reads the list of chunk sizes and checks that
// they add up to the compressed image data exactly, a block of the list at a
// time. Done at once for data stored as it is.
ConversionResult CheckChunkSizes(const ConversionPlan& plan, platform::OpenFile& source);

// Writes the 7.4 form of the file into `target` as the plan lays it out,
// through buffers of fixed size whatever the file's: the header and the
// resources copied, the image data face by face (decompressed, decoded into
// the target format, with a zero seventh face a frame, as the plan says) and
// the header's fields set. Every compressed chunk must decompress to exactly
// the bytes its image takes, with nothing left over. On anything but Done the
// target holds a partial file, which the caller discards.
ConversionResult WriteConversion(const ConversionPlan& plan, platform::OpenFile& source,
                                 platform::ReplacementFile& target);

}  // namespace ostrevel
