#pragma once

#include <vector>

#include "console.h"
#include "platform/file_system.h"

namespace ostrevel::cli {

enum ExitCode : int { ExitSuccess = 0, ExitFileFailed = 1, ExitUsage = 2 };

// The whole command line: parses the arguments (without the program name),
// runs every folder and prints the results. Returns the exit status.
int RunCommandLine(const std::vector<PathString>& args, platform::FileSystem& fileSystem,
                   Console& console);

}  // namespace ostrevel::cli
