#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "conversion_plan.h"
#include "lowered_header.h"
#include "vtf_header_reader.h"

namespace ostrevel {

enum class PatchAction {
    None,     // already 7.4 or older, or not a VTF file
    Relabel,  // the header is changed in place: the version byte, and the
              // flags and the resource table's order where 7.4 readers
              // would read them otherwise
    Convert,  // rewritten whole as the plan says: a seventh face a frame for
              // an environment map, image data decompressed, a format
              // renumbered as 7.4 readers number it, or rewritten in one they
              // define
    Skip,     // would not read as 7.4: left alone and reported
};

struct PatchDecision {
    PatchAction action = PatchAction::None;
    std::string skipReason;
    std::optional<ConversionPlan> plan;  // for Convert
    // For Relabel: every byte the relabel changes, in the order every writer
    // writes them, the version byte last (see LoweringEdits).
    std::vector<HeaderEdit> edits = {};
    // For Relabel and Convert: the header's flags as read and as written,
    // where they differ (translated by lineage; for rewritten data whose alpha
    // is opaque, without the alpha flags).
    std::optional<FlagTranslation> translatedFlags = std::nullopt;
};

struct DecisionOptions {
    // Textures in formats that 7.4 readers cannot read are rewritten in a 7.4
    // format holding the same pixels; otherwise they are skipped.
    bool lowerNewerFormats = false;
};

// What to do with a file, from its header (see ReadVtfHeader), its size and
// the bytes at its compression resource's data (see FindCompressionInfo;
// empty when there are none). No I/O.
PatchDecision DecidePatch(const std::optional<VtfHeader>& header, std::uint64_t fileSize,
                          std::span<const std::byte> compressionInfo,
                          const DecisionOptions& options = {});

// Whether DecidePatch needs nothing but the header to tell a relabel or a
// skip: neither the file's size nor its compression resource. Not for what
// may be converted (an environment map, a file with a compression resource, a
// format renumbered or rewritten), nor for a format number whose meaning the
// image data's size decides.
bool DecidedByHeaderAlone(const VtfHeader& header);

}  // namespace ostrevel
