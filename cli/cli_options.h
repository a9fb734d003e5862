#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/path_string.h"

namespace ostrevel::cli {

struct CliOptions {
    bool dryRun = false;
    bool verbose = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    unsigned jobs = 0;  // threads that open files; 0: one per processor
    std::vector<PathString> folders;
};

struct ParseResult {
    std::optional<CliOptions> options;
    std::string error;  // set when options is empty: a usage error
};

ParseResult ParseCliOptions(const std::vector<PathString>& args);

std::string UsageText();

}  // namespace ostrevel::cli
