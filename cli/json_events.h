#pragma once

#include <string>
#include <string_view>

#include "patcher/run/file_failure.h"
#include "patcher/run/folder_run.h"

namespace ostrevel::cli {

// The objects that --json writes, one a line; the user guide and the manual
// page list their fields. Every object names its kind in "event" first.

// `archive`: the VPK whose textures are being run, empty outside one; its
// textures' paths are "ARCHIVE:inner/path.vtf", and their objects name the
// archive and the entry in fields of their own.

// A file lowered (or, in a dry run, that would be).
std::string LoweredEvent(PathView path, PathView archive = {});
// A file left alone, and why.
std::string SkippedEvent(PathView path, std::string_view reason, PathView archive = {});
// A file that could not be handled, or a folder that could not be read.
std::string FailedEvent(const FileFailure& failure, PathView archive = {});
// The last object: the totals over every FOLDER.
std::string SummaryEvent(const RunSummary& totals, bool dryRun, bool interrupted);

}  // namespace ostrevel::cli
