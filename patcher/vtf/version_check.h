#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace ostrevel {

// Whether a file's first bytes are those of a VTF file of major version 7
// above 7.4: the only files ever looked at further. The version byte is
// compared as a signed value, so 0x80 to 0xFF are never above 4.
bool AboveTarget(std::span<const std::byte> prefix);

// Why a file whose first bytes are `prefix` is not lowered, for one that is
// not AboveTarget: "not a VTF file", "already 7.4" and the like.
std::string WhyNotAboveTarget(std::span<const std::byte> prefix);

}  // namespace ostrevel
