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
    // Paths of changed files on standard output as raw bytes, each ended by a
    // NUL, and nothing else there: for scripts, which no name can mislead.
    bool print0 = false;
    // One JSON object a line on standard output, for each file lowered,
    // skipped or failed and each folder unreadable, then the totals; nothing
    // else there.
    bool json = false;
    // Textures in formats 7.4 readers cannot read are left alone and
    // reported, rather than rewritten in a larger 7.4 format.
    bool skipNewerFormats = false;
    // Folder runs also lower the textures inside VPK archives.
    bool archives = false;
    unsigned jobs = 0;                // threads that open files; 0: one per processor
    std::vector<PathString> targets;  // folders and .vtf files
};

struct ParseResult {
    std::optional<CliOptions> options;
    std::string error;  // set when options is empty: a usage error
};

ParseResult ParseCliOptions(const std::vector<PathString>& args);

std::string UsageText();

}  // namespace ostrevel::cli
