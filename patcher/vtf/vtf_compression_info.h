#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "vtf_header_reader.h"

namespace ostrevel {

// The first bytes of the compression resource's data that say whether and how
// the image data was compressed: the length, the strength and the method.
inline constexpr std::size_t CompressionInfoReadSize = 8;

enum class CompressionMethod { Deflate, Zstandard };

// What a header's compression resource says about the image data.
struct CompressionInfo {
    enum class State {
        None,          // no compression resource
        Uncompressed,  // a resource of strength 0: the image data is stored as it is
        Compressed,
        Unreadable,  // a resource that cannot be read as either
    };
    State state = State::None;
    // For Compressed: the method, empty when it is one no reader knows.
    std::optional<CompressionMethod> method;
    std::int16_t methodValue = 0;
    // The resource's entry in the table, and its data: where the data's 32-bit
    // length lies and what it says.
    std::size_t entryOffset = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t length = 0;
};

// The header's compression resource, if it has one.
std::optional<VtfResource> FindCompressionInfo(const VtfHeader& header);

// Reads the compression resource. `data` holds the CompressionInfoReadSize
// bytes at the resource's data offset, or is empty when the file has no such
// bytes. Whatever cannot be read as "not compressed" or as one method is
// Unreadable: an entry without data, data too short, a second compression
// resource.
CompressionInfo ParseCompressionInfo(const VtfHeader& header, std::span<const std::byte> data);

}  // namespace ostrevel
