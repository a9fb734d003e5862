#pragma once

#include <vector>

#include "platform/path_string.h"

namespace ostrevel::test {

// Every file path the real search delivers for the folder, in its order.
std::vector<PathString> CollectSearch(PathView folder);

}  // namespace ostrevel::test
