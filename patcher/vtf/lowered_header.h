#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vtf_header_reader.h"

namespace ostrevel {

// What lowering changes in a header besides the image data: the version byte,
// the flags (see LowerTextureFlags) and the order of the resource table.
// Pure: no I/O.

// A texture's flags as it held them and as lowered, where they differ.
struct FlagTranslation {
    std::uint32_t before = 0;
    std::uint32_t after = 0;

    friend bool operator==(const FlagTranslation&, const FlagTranslation&) = default;
};

// The flags a lowered header holds: translated where the header's fields are
// all there. A header cut short is no texture any reader loads; only its
// version byte is lowered, as before.
std::uint32_t LoweredFlags(const VtfHeader& header);

// The key 7.4 readers look a resource up by: a binary search over the table
// on the tag read as a little-endian 24-bit number, the entry's flag byte left
// out. An entry out of that order may never be found, the image data's
// included.
inline std::uint32_t ResourceSearchKey(const ResourceTag& tag) {
    return std::uint32_t{tag[0]} | (std::uint32_t{tag[1]} << 8) | (std::uint32_t{tag[2]} << 16);
}

// The entries in ascending order of their keys; entries of equal keys keep
// their order.
std::vector<VtfResource> InSearchOrder(std::vector<VtfResource> resources);

// One byte of a texture as lowering it in place changes it.
struct HeaderEdit {
    std::uint64_t offset = 0;  // from the start of the texture
    std::byte before{};
    std::byte after{};

    friend bool operator==(const HeaderEdit&, const HeaderEdit&) = default;
};

// Every byte a relabel of `header` changes, in the order to write them: the
// flags as LoweredFlags gives them, the resource table's entries in search
// order where the table is valid and out of that order (the data stays where
// it is), then the version byte. The version byte is the commit point: a file
// whose other edits were written but not it is lowered again to the same
// bytes, since lowered flags and a sorted table lower to themselves.
std::vector<HeaderEdit> LoweringEdits(const VtfHeader& header);

// The flags' change the edits make, if they make one.
std::optional<FlagTranslation> FlagsChangedBy(const VtfHeader& header);

// For a texture at 7.4 whose first bytes are `prefix` (up to
// MaxHeaderPrefix, of a texture of `size` bytes): every relabel that would
// have made exactly these bytes from a 7.5 or 7.6 texture by changing its
// version byte and its flags alone, each as LoweringEdits gives it. What a run
// killed after writing a texture's bytes, but before the archive that holds
// them said so, may have done; empty when no such relabel makes these bytes.
std::vector<std::vector<HeaderEdit>> EarlierLowerings(std::span<const std::byte> prefix,
                                                      std::uint64_t size);

// Writes the edits into a texture held in memory, all of whose header bytes
// it holds.
void ApplyHeaderEdits(std::span<std::byte> texture, std::span<const HeaderEdit> edits);

}  // namespace ostrevel
