#pragma once

#include <cstddef>
#include <vector>

namespace ostrevel::test {

// A file's or a record's bytes, as the tests write and read them.
using Bytes = std::vector<std::byte>;

}  // namespace ostrevel::test
