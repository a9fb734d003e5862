#pragma once

#include <string>
#include <string_view>

#include "patcher/run/file_failure.h"
#include "patcher/run/run_report.h"

namespace ostrevel::cli {

// The objects that --json writes, one a line; the user guide and the manual
// page list their fields. Every object names its kind in "event" first.

// A texture inside an archive has "ARCHIVE:inner/path.vtf" as its "path", and
// the archive and the entry in fields of their own.

// A file lowered (or, in a dry run, that would be).
std::string LoweredEvent(const RunItem& item);
// A file left alone, and why.
std::string SkippedEvent(const RunItem& item, std::string_view reason);
// A file or archive named on its own that was as it was, needing nothing, and
// why ("already 7.4"); files found in a folder get none.
std::string UnchangedEvent(const RunItem& item, std::string_view reason);
// A file a killed run left under a temporary name, and what is said of it.
std::string LeftoverEvent(PathView path, std::string_view note);
// A file that could not be handled, or a folder that could not be read.
std::string FailedEvent(const FileFailure& failure);
// The last object: the totals over every FOLDER.
std::string SummaryEvent(const RunSummary& totals, bool dryRun, bool interrupted);

}  // namespace ostrevel::cli
