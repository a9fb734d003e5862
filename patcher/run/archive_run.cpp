/*
 * Chooses by file name alone whether an archive is run as a map or as a VPK, and brackets the run
 * with the observer's begin and end calls. Archives found in a folder pass through the same entry
 * point, but only when the options ask for them, and without the messages meant for named files.
 * The remaining functions recognise a texture by its entry name and turn a conversion's result
 * into an outcome.
 */
#include "archive_run.h"

#include <new>

#include "map_run.h"
#include "vpk_run.h"
#include "vtf_name.h"

namespace ostrevel {
namespace {

// The result is a view into path, so path must outlive it. A path with no separator is returned
// whole.
PathView NameOf(const PathString& path) {
    const std::size_t slash = path.find_last_of(OSTREVEL_PATH("\\/"));
    return slash == PathString::npos ? PathView(path) : PathView(path).substr(slash + 1);
}

}  // namespace

void RunArchive(platform::FileSystem& fileSystem, const PathString& archive,
                const RunOptions& options, RunObserver& observer, RunSummary& totals, bool named) {
    const PathView name = NameOf(archive);
    // This return comes before OnArchiveBegin, so a numbered part gets neither a begin nor an end
    // call.
    if (!MatchesBspMask(name) && RoleOfVpk(name) == VpkRole::NumberedArchive) {
        // Its entries, their CRCs and places are in the directory file: alone
        // it is no VPK to read, whatever its first bytes look like.
        if (named) {
            observer.OnLeftAlone({archive, {}}, "a numbered part of a VPK; drop or name " +
                                                    ToUtf8(DirectoryNameFor(name)) + " instead");
        }
        return;
    }
    observer.OnArchiveBegin(archive);
    // The destructor sends the end call on every way out, also when an exception other than
    // bad_alloc passes through. As it is declared outside the try block, the failure reported in
    // the handler still comes before the end.
    struct End {
        RunObserver& observer;
        ~End() { observer.OnArchiveEnd(); }
    } end{observer};
    try {
        if (MatchesBspMask(name)) {
            RunMap(fileSystem, archive, options, observer, totals, named);
        } else {
            RunVpk(fileSystem, archive, options, observer, totals, named);
        }
    } catch (const std::bad_alloc&) {
        // The archive's failure, with the system's reason; everything the
        // run wrote was put back as the stack unwound.
        ReportFile(
            {archive, {}},
            {PatchResult::Failed, {}, {FailureKind::Read, archive, platform::OutOfMemoryError()}},
            observer, totals);
    }
}

void RunFoundArchive(platform::FileSystem& fileSystem, const PathString& archive,
                     const RunOptions& options, RunObserver& observer, RunSummary& totals) {
    if (!options.archives) {
        ++totals.archivesNotSearched;
        return;
    }
    RunArchive(fileSystem, archive, options, observer, totals, false);
}

bool IsTextureEntry(const std::string& name) {
    return MatchesVtfMask(FromUtf8(name));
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
        // A failed write is the only one that names the file written to, which the caller passes
        // separately because it need not be the archive.
        case ConversionResult::Status::WriteFailed:
            break;
    }
    return {PatchResult::Failed, {}, {FailureKind::Write, written, result.error}};
}

}  // namespace ostrevel
