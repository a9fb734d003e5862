#pragma once

#include <cstdint>
#include <string>

namespace ostrevel {

// "Finished - N files hexed": the wording stays the same for every count. When
// files were left alone, ", M skipped" follows; when folders could not be
// read, ", K folders unreadable".
std::string StatusText(std::int64_t hexedCount, std::int64_t skippedCount = 0,
                       std::int64_t unreadableFolders = 0);

// "Dry run - N files would be hexed".
std::string DryRunStatusText(std::int64_t hexedCount);

// The command line's summary line for files left alone: "M files skipped".
std::string SkippedSummaryText(std::int64_t skippedCount);

}  // namespace ostrevel
