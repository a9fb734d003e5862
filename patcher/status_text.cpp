/*
 * Turns a count into the line that reports a finished run or a dry run.
 */
#include "status_text.h"

namespace ostrevel {

std::string StatusText(std::int64_t hexedCount) {
    return "Finished - " + std::to_string(hexedCount) + " files hexed";
}

std::string DryRunStatusText(std::int64_t hexedCount) {
    return "Dry run - " + std::to_string(hexedCount) + " files would be hexed";
}

}  // namespace ostrevel
