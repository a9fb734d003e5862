#include "status_text.h"

namespace ostrevel {

std::string StatusText(std::int64_t hexedCount, std::int64_t skippedCount,
                       std::int64_t unreadableFolders) {
    std::string text = "Finished - " + std::to_string(hexedCount) + " files hexed";
    if (skippedCount > 0) {
        text += ", " + std::to_string(skippedCount) + " skipped";
    }
    if (unreadableFolders > 0) {
        text += ", " + std::to_string(unreadableFolders) + " folders unreadable";
    }
    return text;
}

std::string DryRunStatusText(std::int64_t hexedCount) {
    return "Dry run - " + std::to_string(hexedCount) + " files would be hexed";
}

std::string SkippedSummaryText(std::int64_t skippedCount) {
    return std::to_string(skippedCount) + " files skipped";
}

}  // namespace ostrevel
