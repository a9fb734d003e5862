#pragma once

#include <memory>

#include "../file_system.h"

namespace ostrevel::platform {

// A FileOpener over io_uring: a batch's opens, its reads and the closes of the
// files done with go to the kernel together, instead of one system call each.
// Null where io_uring cannot be used (an old kernel, or switched off).
std::unique_ptr<FileOpener> CreateUringFileOpener();

}  // namespace ostrevel::platform
