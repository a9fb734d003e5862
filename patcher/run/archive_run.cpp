#include "archive_run.h"

#include <new>

#include "bsp_run.h"
#include "vpk_run.h"
#include "vtf_name.h"

namespace ostrevel {

void RunFoundArchive(platform::FileSystem& fileSystem, const PathString& archive,
                     const RunOptions& options, RunObserver& observer, RunSummary& totals) {
    if (!options.archives) {
        ++totals.archivesNotSearched;
        return;
    }
    RunArchive(fileSystem, archive, options, observer, totals);
}

void RunArchive(platform::FileSystem& fileSystem, const PathString& archive,
                const RunOptions& options, RunObserver& observer, RunSummary& totals) {
    if (MatchesBspMask(archive)) {
        RunBsp(fileSystem, archive, options, observer, totals);
    } else {
        RunVpk(fileSystem, archive, options, observer, totals);
    }
}

bool IsTextureEntry(const std::string& name) {
    return MatchesVtfMask(FromUtf8(name));
}

std::array<std::byte, 4> Le32Bytes(std::uint32_t value) {
    return {static_cast<std::byte>(value), static_cast<std::byte>(value >> 8),
            static_cast<std::byte>(value >> 16), static_cast<std::byte>(value >> 24)};
}

PatchOutcome ConversionOutcome(const ConversionResult& result, const PathString& archive,
                               const std::string& entry, const PathString& written) {
    switch (result.status) {
        case ConversionResult::Status::Done:
            return {PatchResult::Hexed, {}, {}};
        case ConversionResult::Status::BadData:
            return {PatchResult::Skipped, result.problem, {}};
        case ConversionResult::Status::ReadFailed:
            return {PatchResult::Failed,
                    {},
                    FileFailure::InArchive(FailureKind::Read, archive, entry, result.error)};
        case ConversionResult::Status::WriteFailed:
            break;
    }
    return {PatchResult::Failed, {}, {FailureKind::Write, written, result.error}};
}

void RunOneArchive(const PathString& archive, RunObserver& observer, RunSummary& totals,
                   const std::function<void()>& run) {
    observer.OnArchiveBegin(archive);
    struct End {
        RunObserver& observer;
        ~End() { observer.OnArchiveEnd(); }
    } end{observer};
    try {
        run();
    } catch (const std::bad_alloc&) {
        ReportFile(
            {archive, {}},
            {PatchResult::Failed, {}, {FailureKind::Read, archive, platform::OutOfMemoryError()}},
            observer, totals);
    }
}

}  // namespace ostrevel
