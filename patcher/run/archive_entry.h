#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "patch_file.h"
#include "run_report.h"
#include "patcher/vtf/conversion_plan.h"
#include "patcher/vtf/vtf_format.h"
#include "platform/file_system.h"

namespace ostrevel {

// What a run decides for a texture inside an archive, judged exactly as a
// loose file is, and what became of it.

// A byte of a texture that a relabel changes: where in the texture, what it
// holds and what it gets.
struct ByteEdit {
    std::uint64_t offset = 0;
    std::byte from{};
    std::byte to{};
};

struct EntryChange {
    std::size_t entry = 0;  // its index in the archive's directory
    // Hexed while the change is planned; Skipped, Failed, Unchanged or
    // NotStarted once it is not.
    PatchOutcome outcome;
    // A relabel: the bytes of the header it changes, the version byte among
    // them. A conversion: the plan.
    std::vector<ByteEdit> edits;
    std::optional<ConversionPlan> plan;
    // Lowered already by a run that was killed before the archive's directory
    // said so: only the directory is finished.
    bool unfinished = false;

    bool Planned() const { return outcome.result == PatchResult::Hexed; }
    bool Converts() const { return Planned() && plan.has_value(); }
    bool Relabels() const { return Planned() && !plan.has_value(); }
};

// The texture `bytes` (of `size` bytes, the entry's whole content) judged as
// a loose file is: nothing to do, a skip, the header bytes of a relabel, or a
// conversion whose compressed chunks add up. Its first bytes are left in
// `prefix`. A read failure names the entry inside `archive`.
EntryChange JudgeEntry(std::size_t entry, platform::OpenFile& bytes, std::uint64_t size,
                       const RunOptions& options, const PathString& archive,
                       const std::string& name, std::span<std::byte, MaxHeaderPrefix> prefix);

// Whether a texture already at 7.4 is one that an earlier run lowered where
// its bytes lie but whose directory it never wrote: its CRC is that of its
// bytes before the version byte changed. The edits that run made, or none.
// Reads the texture whole.
struct EarlierChange {
    std::vector<ByteEdit> edits;
    std::uint32_t crcNow = 0;
    std::error_code readError;
};
EarlierChange FindUnfinished(platform::OpenFile& bytes, std::span<const std::byte> prefix,
                             std::uint64_t size, std::uint32_t storedCrc);

// The CRC-32 (as VPK and ZIP keep it) of `size` bytes of `bytes`, read a
// block at a time; or why they could not be read.
struct CrcRead {
    std::uint32_t crc = 0;
    std::error_code error;
};
CrcRead CrcOf(platform::OpenFile& bytes, std::uint64_t size);

// The CRC of a texture whose CRC was `crc` once the edits are made, without
// reading it: a CRC is linear in its data.
std::uint32_t CrcAfterEdits(std::uint32_t crc, std::uint64_t size, std::span<const ByteEdit> edits);

// The skip of a texture whose bytes no longer match the checksum its archive
// keeps for them: changing it would give damaged bytes a valid checksum.
PatchOutcome DamagedEntry(const char* checksum);

// Where the bytes of an archive's entries lie, to find the bytes a relabel
// would change that are another entry's too (entries that overlap, as no
// packing tool writes them).
struct EntrySpan {
    std::uint32_t file = 0;  // which file of the set
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::size_t entry = 0;
};

// A place in a file of the set.
struct FilePlace {
    std::uint32_t file = 0;
    std::uint64_t offset = 0;
};

// Skips every planned relabel one of whose edits lies, where `PlaceOf` says it
// does, inside another entry's span. In one pass over the sorted spans.
template <typename PlaceOf>
void LeaveSharedBytes(std::vector<EntryChange>& changes, std::vector<EntrySpan> spans,
                      const std::string& skipReason, PlaceOf placeOf);

// Sorts the spans and marks, for each, the furthest end of those before it
// in the same file: what LeaveSharedBytes looks back over.
std::vector<std::uint64_t> SortSpans(std::vector<EntrySpan>& spans);
bool SharedWithAnother(const std::vector<EntrySpan>& spans, const std::vector<std::uint64_t>& reach,
                       std::size_t entry, FilePlace place);

template <typename PlaceOf>
void LeaveSharedBytes(std::vector<EntryChange>& changes, std::vector<EntrySpan> spans,
                      const std::string& skipReason, PlaceOf placeOf) {
    const std::vector<std::uint64_t> reach = SortSpans(spans);
    for (EntryChange& change : changes) {
        if (!change.Relabels()) {
            continue;  // a conversion changes no byte there is: it adds its own
        }
        for (const ByteEdit& edit : change.edits) {
            if (SharedWithAnother(spans, reach, change.entry, placeOf(change, edit))) {
                change.outcome = {PatchResult::Skipped, skipReason, {}};
                break;
            }
        }
    }
}

}  // namespace ostrevel
