#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "vtf_header_reader.h"

namespace ostrevel {

// The data of the compression resource starts with its 32-bit length, then the
// strength: 32 bits in the first version of the resource, 16 bits followed by
// the method (Deflate or Zstandard) in the second. A strength of zero means
// that nothing was compressed, in either version.
inline constexpr std::size_t CompressionInfoReadSize = 8;

// The header's compression resource, if it has one.
std::optional<VtfResource> FindCompressionInfo(const VtfHeader& header);

// Whether the file's image data is compressed. `data` holds the
// CompressionInfoReadSize bytes at the resource's data offset, or is empty
// when the file has no such bytes. Whatever cannot be read as "not
// compressed" counts as compressed: an entry without data, data too short,
// a second compression resource.
bool AnnouncesCompression(const VtfHeader& header, std::span<const std::byte> data);

}  // namespace ostrevel
