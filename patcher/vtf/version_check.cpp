/*
 * Tests a file's version from its first bytes and words the reason when it is not one to lower.
 */
#include "version_check.h"

#include <algorithm>
#include <cstdint>

#include "vtf_format.h"

namespace ostrevel {

bool AboveTarget(std::span<const std::byte> prefix) {
    return IsVtfVersion7(prefix) &&
           static_cast<std::int8_t>(prefix[VersionByteOffset]) > TargetVersionByte;
}

std::string WhyNotAboveTarget(std::span<const std::byte> prefix) {
    // The size test has to come first: std::equal runs over the whole signature without knowing
    // where `prefix` ends.
    if (prefix.size() < VersionHeaderSize ||
        !std::equal(VtfSignature.begin(), VtfSignature.end(), prefix.begin())) {
        return "not a VTF file";
    }
    const std::uint32_t major = ReadLittleEndian32(prefix, 4);
    const std::uint32_t minor = ReadLittleEndian32(prefix, VersionByteOffset);
    const std::string version = std::to_string(major) + "." + std::to_string(minor);
    // The whole 32-bit minor number is compared here, not the one signed byte AboveTarget looks
    // at, so a minor of 128 reaches the last message as 7.128.
    if (major == 7 && minor == static_cast<std::uint32_t>(TargetVersionByte)) {
        return "already 7.4";
    }
    if (major == 7 && minor < static_cast<std::uint32_t>(TargetVersionByte)) {
        return "already " + version + ", older than 7.4";
    }
    return "a VTF file of version " + version + ", which this program does not lower";
}

}  // namespace ostrevel
