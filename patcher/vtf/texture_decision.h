#pragma once

#include <cstdint>
#include <span>
#include <system_error>

#include "platform/file_system.h"
#include "vtf_patch_decision.h"

namespace ostrevel {

// What a texture needs, decided from what was read of it: or why what
// decides it could not be read.
struct TextureDecision {
    PatchDecision decision;
    std::error_code readError;
};

// Decides what the texture `source` of `size` bytes needs from its first
// bytes (`prefix`, up to MaxHeaderPrefix) and, where it has one, its
// compression resource, read here. The one decision for a file on disk and
// for a texture inside an archive.
TextureDecision DecideTexture(platform::OpenFile& source, std::span<const std::byte> prefix,
                              std::uint64_t size, const DecisionOptions& options);

// The same from the header alone, where that decides it (see
// DecidedByHeaderAlone): a relabel or a skip, never a conversion. Empty when
// more must be read.
std::optional<PatchDecision> DecideTextureByHeader(std::span<const std::byte> prefix,
                                                   const DecisionOptions& options);

}  // namespace ostrevel
