#pragma once

#include <cstdint>
#include <string>

namespace ostrevel {

// "Finished - N files hexed": the wording stays the same for every count.
std::string StatusText(std::int64_t hexedCount);

// "Dry run - N files would be hexed".
std::string DryRunStatusText(std::int64_t hexedCount);

}  // namespace ostrevel
