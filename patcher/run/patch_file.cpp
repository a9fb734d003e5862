#include "patch_file.h"

#include <array>
#include <new>

#include "commit_outcome.h"
#include "held_file.h"
#include "memory_target.h"
#include "patcher/vtf/vtf_compression_info.h"
#include "patcher/vtf/vtf_conversion.h"
#include "patcher/vtf/vtf_format.h"
#include "patcher/vtf/vtf_header_reader.h"
#include "patcher/vtf/texture_decision.h"
#include "patcher/vtf/version_check.h"
#include "patcher/vtf/vtf_patch_decision.h"

namespace ostrevel {
namespace {

using platform::Reason;

PatchOutcome Skipped(std::string reason) {
    return {PatchResult::Skipped, std::move(reason), {}};
}

// Nothing to do, and why: only a file the user named is told it.
PatchOutcome Unchanged(std::string why) {
    return {PatchResult::Unchanged, std::move(why), {}};
}

PatchOutcome Hexed() {
    return {PatchResult::Hexed, {}, {}};
}

// This run itself may be what stood in the way: it may hold the file under
// another name on another thread.
bool MayBeOwnConflict(const std::error_code& reason) {
    return platform::IsInUse(reason) || reason == Reason::OpenedDuringChange;
}

class FilePatch {
public:
    FilePatch(platform::FileSystem& fileSystem, const platform::FileRef& found,
              const PatchOptions& options)
        : fileSystem_(fileSystem), found_(found), options_(options) {}

    PatchOutcome Run(platform::BatchedOpen& opened);

private:
    // The file's first bytes to decide from, or the outcome when there is
    // nothing to decide.
    struct Prefix {
        std::optional<PatchOutcome> outcome;
        std::span<const std::byte> bytes;
    };

    // What the file needs and what the system said of it, or the outcome
    // when there is nothing to decide.
    struct Decision {
        std::optional<PatchOutcome> outcome;
        PatchDecision decision;
        platform::FileFacts facts;
    };

    PatchOutcome Fail(FailureKind kind, std::error_code reason) const {
        if (options_.deferOwnConflicts && MayBeOwnConflict(reason)) {
            return {PatchResult::Deferred, {}, {}};
        }
        return {PatchResult::Failed, {}, {kind, found_.path, reason}};
    }

    bool StopRequested() const { return options_.stopRequested && options_.stopRequested(); }

    Prefix Opened(const platform::BatchedOpen& opened) const;
    Prefix Guard(platform::OpenFile& file, std::span<const std::byte> prefix,
                 std::span<std::byte> again) const;
    Decision Decide(platform::OpenFile& file, std::span<const std::byte> prefix) const;
    PatchOutcome Act(std::unique_ptr<platform::OpenFile> file, const Decision& decided);
    PatchOutcome Relabel(platform::OpenFile& file);
    PatchOutcome Replace(std::unique_ptr<platform::OpenFile> file, const ConversionPlan& plan);
    PatchOutcome FromConversion(const ConversionResult& result) const;

    platform::FileSystem& fileSystem_;
    const platform::FileRef& found_;
    const PatchOptions& options_;
};

PatchOutcome FilePatch::Run(platform::BatchedOpen& opened) {
    const Prefix read = Opened(opened);
    if (read.outcome) {
        return *read.outcome;
    }
    platform::OpenFile& file = *opened.opened.file;
    std::array<std::byte, MaxHeaderPrefix> again{};
    const Prefix guarded = Guard(file, read.bytes, again);
    if (guarded.outcome) {
        return *guarded.outcome;
    }
    const Decision decided = Decide(file, guarded.bytes);
    if (decided.outcome) {
        return *decided.outcome;
    }
    return Act(std::move(opened.opened.file), decided);
}

// What the open and the read of the first bytes gave: a file that is not
// one to change, a failure, or its first bytes.
FilePatch::Prefix FilePatch::Opened(const platform::BatchedOpen& opened) const {
    if (opened.opened.status == platform::OpenStatus::NotRegularFile) {
        return {Unchanged("not a regular file"), {}};
    }
    if (opened.opened.status != platform::OpenStatus::Opened) {
        return {Fail(FailureKind::Open, opened.opened.error), {}};
    }
    if (opened.headerRead.error) {
        return {Fail(FailureKind::Read, opened.headerRead.error), {}};
    }
    const std::span<const std::byte> prefix = opened.header.first(opened.headerRead.bytes);
    if (!AboveTarget(prefix)) {
        return {Unchanged(WhyNotAboveTarget(prefix)), {}};
    }
    return {std::nullopt, prefix};
}

// About to change: only while nobody else has the file open, and only from
// what is read from here on, into `again`. A dry run changes nothing and
// holds nobody off.
FilePatch::Prefix FilePatch::Guard(platform::OpenFile& file, std::span<const std::byte> prefix,
                                   std::span<std::byte> again) const {
    if (options_.mode != PatchMode::Write) {
        return {std::nullopt, prefix};
    }
    if (file.GuardAgainstSharing() == platform::SharingGuard::InUse) {
        return {Fail(FailureKind::Open, Reason::InUse), {}};
    }
    const platform::IoResult read = file.ReadAt(0, again);
    if (read.error) {
        return {Fail(FailureKind::Read, read.error), {}};
    }
    const std::span<const std::byte> guarded = again.first(read.bytes);
    if (!AboveTarget(guarded)) {
        return {Unchanged(WhyNotAboveTarget(guarded)), {}};
    }
    return {std::nullopt, guarded};
}

// Reads what decides the change (the file's facts, its compression resource)
// and decides. A file that needs a new version byte alone, or that is left
// alone for its format, is mostly known as such from its header: only a dry
// run of a file the listing said is regular decides so, as nothing is
// written after it, and most of a tree's files then cost no call beyond
// their open, read and close.
FilePatch::Decision FilePatch::Decide(platform::OpenFile& file,
                                      std::span<const std::byte> prefix) const {
    const DecisionOptions decisionOptions{options_.lowerNewerFormats};
    if (options_.mode == PatchMode::DryRun && found_.listedAsFile) {
        if (std::optional<PatchDecision> quick = DecideTextureByHeader(prefix, decisionOptions)) {
            return {std::nullopt, std::move(*quick), {}};
        }
    }
    const platform::FactsResult asked = file.Facts();
    if (!asked.facts) {
        return {Fail(FailureKind::Read, asked.error), {}, {}};
    }
    const platform::FileFacts& facts = *asked.facts;
    if (!facts.regular) {
        // Listed as a file, but a device or the like by the time it was opened:
        // never written, like any other entry that is not a regular file.
        return {Unchanged("not a regular file"), {}, {}};
    }
    if (options_.deferOwnConflicts && found_.identity && *found_.identity != facts.identity) {
        // Not the file the listing named (a bind mount, a name changed since):
        // another thread may hold the file it is under another name.
        return {PatchOutcome{PatchResult::Deferred, {}, {}}, {}, {}};
    }
    TextureDecision decided = DecideTexture(file, prefix, facts.size, decisionOptions);
    if (decided.readError) {
        return {Fail(FailureKind::Read, decided.readError), {}, {}};
    }
    return {std::nullopt, std::move(decided.decision), facts};
}

// Does what the decision says: nothing, a skip, the version byte in place, or
// the file rewritten beside the original and swapped in, where no other name
// of it would be split off.
PatchOutcome FilePatch::Act(std::unique_ptr<platform::OpenFile> file, const Decision& decided) {
    const PatchDecision& decision = decided.decision;
    switch (decision.action) {
        case PatchAction::None:
            return Unchanged("its header does not describe a texture");
        case PatchAction::Skip:
            return Skipped(decision.skipReason);
        case PatchAction::Relabel:
        case PatchAction::Convert:
            break;
    }
    if (StopRequested()) {
        return {PatchResult::NotStarted, {}, {}};
    }
    if (decision.action == PatchAction::Relabel) {
        return Relabel(*file);
    }
    if (std::string obstacle = ReplacementObstacle(fileSystem_, found_, decided.facts);
        !obstacle.empty()) {
        return Skipped(std::move(obstacle));
    }
    return Replace(std::move(file), *decision.plan);
}

PatchOutcome FilePatch::Relabel(platform::OpenFile& file) {
    if (const std::error_code tooLarge = fileSystem_.SizeLimitError(VersionByteOffset + 1)) {
        return Fail(FailureKind::Write, tooLarge);
    }
    if (options_.mode == PatchMode::DryRun) {
        std::string obstacle = file.InPlaceObstacle();
        return obstacle.empty() ? Hexed() : Skipped(std::move(obstacle));
    }
    const std::byte target{static_cast<unsigned char>(TargetVersionByte)};
    platform::InPlaceResult written = file.WriteInPlace(VersionByteOffset, {&target, 1});
    if (!written.obstacle.empty()) {
        return Skipped(std::move(written.obstacle));
    }
    if (written.error) {
        return Fail(FailureKind::Write, written.error);
    }
    return Hexed();
}

PatchOutcome FilePatch::FromConversion(const ConversionResult& result) const {
    switch (result.status) {
        case ConversionResult::Status::Done:
            return Hexed();
        case ConversionResult::Status::BadData:
            return Skipped(result.problem);
        case ConversionResult::Status::ReadFailed:
            return Fail(FailureKind::Read, result.error);
        case ConversionResult::Status::WriteFailed:
            break;
    }
    return Fail(FailureKind::Write, result.error);
}

// The one way a file is rewritten: the new file beside the original, swapped
// in whole, so that a failure at any point leaves the original as it was. A
// dry run checks what the real run would meet and converts into nothing.
PatchOutcome FilePatch::Replace(std::unique_ptr<platform::OpenFile> file,
                                const ConversionPlan& plan) {
    if (const ConversionResult sizes = CheckChunkSizes(plan, *file); !sizes.Done()) {
        return FromConversion(sizes);
    }
    if (const std::error_code tooLarge = fileSystem_.SizeLimitError(plan.targetSize)) {
        return Fail(FailureKind::Write, tooLarge);
    }
    if (options_.mode == PatchMode::DryRun) {
        platform::ReplacementCheck check = fileSystem_.CheckReplacement(found_, *file);
        if (!check.obstacle.empty()) {
            return Skipped(std::move(check.obstacle));
        }
        if (check.error) {
            return Fail(FailureKind::Write, check.error);
        }
        DiscardedFile discarded;
        return FromConversion(WriteConversion(plan, *file, discarded));
    }
    platform::ReplacementStart replacement = fileSystem_.CreateReplacement(found_, *file);
    if (!replacement.obstacle.empty()) {
        return Skipped(std::move(replacement.obstacle));
    }
    if (!replacement.file) {
        return Fail(FailureKind::Write, replacement.error);
    }
    if (const ConversionResult written = WriteConversion(plan, *file, *replacement.file);
        !written.Done()) {
        return FromConversion(written);  // the partial new file goes with `replacement`
    }
    PatchOutcome committed = CommitOutcome(replacement.file->Commit(std::move(file)), found_.path);
    if (committed.result == PatchResult::Failed && committed.failure.keptOriginal.empty()) {
        return Fail(committed.failure.kind, committed.failure.reason);
    }
    return committed;
}

}  // namespace

PatchOutcome HexFile(platform::FileSystem& fileSystem, const platform::FileRef& found,
                     const PatchOptions& options) {
    // One read covers every header that matters, resource table included.
    std::array<std::byte, MaxHeaderPrefix> buffer{};
    platform::BatchedOpen opened{&found, buffer, fileSystem.OpenExclusive(found), {}};
    if (opened.opened.file) {
        opened.headerRead = opened.opened.file->ReadAt(0, buffer);
    }
    return HexOpenedFile(fileSystem, opened, options);
}

PatchOutcome HexOpenedFile(platform::FileSystem& fileSystem, platform::BatchedOpen& opened,
                           const PatchOptions& options) {
    try {
        return FilePatch(fileSystem, *opened.file, options).Run(opened);
    } catch (const std::bad_alloc&) {
        // One file's failure: its new file went as the stack unwound, and
        // the run goes on with the next.
        return {PatchResult::Failed,
                {},
                {FailureKind::Write, opened.file->path, platform::OutOfMemoryError()}};
    }
}

}  // namespace ostrevel
