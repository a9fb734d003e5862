/*
 * Works out which header bytes turn a 7.5 or 7.6 texture into a 7.4 one, and applies them to bytes
 * in memory. LoweringEdits compares the header's flags and table entries, serialized to bytes,
 * with their lowered forms and keeps the bytes that differ. EarlierLowerings runs this backwards
 * by trial: it builds candidate headers, lowers each and keeps those that give the bytes it was
 * handed. There is no shared state, so the calls depend only on their arguments.
 */
#include "lowered_header.h"

#include <algorithm>
#include <array>

#include "vtf_format.h"
#include "vtf_texture_flags.h"

namespace ostrevel {
namespace {

// The eight bytes of a table entry as stored: three of tag, one of flags, then the value in
// little-endian order.
std::array<std::byte, ResourceEntrySize> EntryBytes(const VtfResource& resource) {
    const std::array<std::byte, 4> value = LittleEndian32(resource.value);
    return {std::byte{resource.tag[0]},
            std::byte{resource.tag[1]},
            std::byte{resource.tag[2]},
            std::byte{resource.flags},
            value[0],
            value[1],
            value[2],
            value[3]};
}

// Both spans must be of one length, since `after` is indexed by the size of `before`. Equal bytes
// give no edit: 00 20 00 00 against 00 00 00 00 adds one, at offset + 1.
void AddChanged(std::vector<HeaderEdit>& edits, std::uint64_t offset,
                std::span<const std::byte> before, std::span<const std::byte> after) {
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            edits.push_back({offset + i, before[i], after[i]});
        }
    }
}

}  // namespace

std::uint32_t LoweredFlags(const VtfHeader& header) {
    return header.fieldsComplete ? LowerTextureFlags(header.flags) : header.flags;
}

std::vector<VtfResource> InSearchOrder(std::vector<VtfResource> resources) {
    // The tag's last byte weighs most in the key: 30 00 00 has key 48 and sorts before 00 00 01,
    // whose key is 65536.
    std::stable_sort(resources.begin(), resources.end(),
                     [](const VtfResource& a, const VtfResource& b) {
                         return ResourceSearchKey(a.tag) < ResourceSearchKey(b.tag);
                     });
    return resources;
}

std::vector<HeaderEdit> LoweringEdits(const VtfHeader& header) {
    std::vector<HeaderEdit> edits;
    AddChanged(edits, FlagsOffset, LittleEndian32(header.flags),
               LittleEndian32(LoweredFlags(header)));
    if (header.tableValid) {
        const std::vector<VtfResource> sorted = InSearchOrder(header.resources);
        // `sorted` holds the same entries as the header, so slot i exists in both, and a slot
        // whose entry is already in place adds nothing.
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            AddChanged(edits, ResourceTableOffset + i * ResourceEntrySize,
                       EntryBytes(header.resources[i]), EntryBytes(sorted[i]));
        }
    }
    // Added without a comparison, so the list is never empty and its last edit is the version
    // byte.
    edits.push_back({VersionByteOffset, static_cast<std::byte>(header.versionByte),
                     std::byte{static_cast<unsigned char>(TargetVersionByte)}});
    return edits;
}

std::optional<FlagTranslation> FlagsChangedBy(const VtfHeader& header) {
    const std::uint32_t lowered = LoweredFlags(header);
    if (lowered == header.flags) {
        return std::nullopt;
    }
    return FlagTranslation{header.flags, lowered};
}

std::vector<std::vector<HeaderEdit>> EarlierLowerings(std::span<const std::byte> prefix,
                                                      std::uint64_t size) {
    std::vector<std::vector<HeaderEdit>> earlier;
    // The size test comes first because the flags are read from the prefix further down.
    if (prefix.size() < FlagsOffset + 4 || !IsVtfVersion7(prefix) ||
        ReadLittleEndian32(prefix, VersionByteOffset) !=
            static_cast<std::uint32_t>(TargetVersionByte)) {
        return earlier;
    }
    // The bits lowering can change: those it moves or clears, and those it
    // moves to. Their every combination is a flags value the texture may
    // have had.
    std::uint32_t changeable = 0;
    for (const FlagMeaning& meaning : TextureFlagTable()) {
        if (meaning.fate != FlagFate::Keep) {
            changeable |= meaning.bit | meaning.target;
        }
    }
    const std::uint32_t now = ReadLittleEndian32(prefix, FlagsOffset);
    std::vector<std::byte> candidate(prefix.begin(), prefix.end());
    for (const unsigned version : {5U, 6U}) {
        // Every subset of the changeable bits, each once.
        for (std::uint32_t toggled = changeable;; toggled = (toggled - 1) & changeable) {
            candidate[VersionByteOffset] = std::byte{static_cast<unsigned char>(version)};
            // Toggling leaves the bits outside `changeable` as they are now.
            const std::array<std::byte, 4> flags = LittleEndian32(now ^ toggled);
            std::copy(flags.begin(), flags.end(), candidate.begin() + FlagsOffset);
            if (const std::optional<VtfHeader> header = ReadVtfHeader(candidate, size)) {
                std::vector<HeaderEdit> edits = LoweringEdits(*header);
                // An edit in the resource table means this candidate would also have been
                // re-sorted, which is more than a change of version and flags, so it is dropped.
                const bool headerOnly = std::all_of(
                    edits.begin(), edits.end(),
                    [](const HeaderEdit& edit) { return edit.offset < ResourceTableOffset; });
                std::vector<std::byte> lowered = candidate;
                if (headerOnly) {
                    ApplyHeaderEdits(lowered, edits);
                }
                // Several candidates can pass for one version: where lowering clears a bit, the
                // flags with it and without it lower to the same bytes.
                if (headerOnly && std::equal(lowered.begin(), lowered.end(), prefix.begin())) {
                    earlier.push_back(std::move(edits));
                }
            }
            if (toggled == 0) {
                break;
            }
        }
    }
    return earlier;
}

// Writes in list order and does not compare `before` with what is there; each offset must lie
// inside `texture`.
void ApplyHeaderEdits(std::span<std::byte> texture, std::span<const HeaderEdit> edits) {
    for (const HeaderEdit& edit : edits) {
        texture[static_cast<std::size_t>(edit.offset)] = edit.after;
    }
}

}  // namespace ostrevel
