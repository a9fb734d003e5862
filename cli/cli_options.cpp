#include "cli_options.h"

namespace ostrevel::cli {
namespace {

bool SetShortOption(PathChar letter, CliOptions& options) {
    switch (letter) {
        case 'n':
            options.dryRun = true;
            return true;
        case 'v':
            options.verbose = true;
            return true;
        case 'q':
            options.quiet = true;
            return true;
        case 'h':
            options.help = true;
            return true;
        case '0':
            options.print0 = true;
            return true;
        default:
            return false;
    }
}

bool SetLongOption(PathView name, CliOptions& options) {
    if (name == OSTREVEL_PATH("--dry-run")) {
        options.dryRun = true;
    } else if (name == OSTREVEL_PATH("--verbose")) {
        options.verbose = true;
    } else if (name == OSTREVEL_PATH("--quiet")) {
        options.quiet = true;
    } else if (name == OSTREVEL_PATH("--help")) {
        options.help = true;
    } else if (name == OSTREVEL_PATH("--version")) {
        options.version = true;
    } else if (name == OSTREVEL_PATH("--print0")) {
        options.print0 = true;
    } else if (name == OSTREVEL_PATH("--json")) {
        options.json = true;
    } else if (name == OSTREVEL_PATH("--skip-newer-formats")) {
        options.skipNewerFormats = true;
    } else if (name == OSTREVEL_PATH("--archives")) {
        options.archives = true;
    } else {
        return false;
    }
    return true;
}

ParseResult UsageError(std::string message) {
    return {std::nullopt, std::move(message)};
}

constexpr unsigned MaxJobs = 64;

// A whole number from 1 to MaxJobs, or 0 when the text is anything else.
unsigned ParseJobs(PathView text) {
    unsigned value = 0;
    for (const PathChar c : text) {
        if (c < '0' || c > '9' || value > MaxJobs) {
            return 0;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= MaxJobs ? value : 0;
}

}  // namespace

ParseResult ParseCliOptions(const std::vector<PathString>& args) {
    CliOptions options;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const PathString& arg = args[index];
        // -j N, -jN, --jobs N, --jobs=N
        std::optional<PathString> jobsValue;
        if (!optionsEnded && (arg == OSTREVEL_PATH("-j") || arg == OSTREVEL_PATH("--jobs"))) {
            if (index + 1 == args.size()) {
                return UsageError("option '" + ToUtf8(arg) + "' needs a number");
            }
            jobsValue = args[++index];
        } else if (!optionsEnded && arg.rfind(OSTREVEL_PATH("--jobs="), 0) == 0) {
            jobsValue = arg.substr(7);
        } else if (!optionsEnded && arg.size() > 2 && arg.rfind(OSTREVEL_PATH("-j"), 0) == 0) {
            jobsValue = arg.substr(2);
        }
        if (jobsValue) {
            options.jobs = ParseJobs(*jobsValue);
            if (options.jobs == 0) {
                return UsageError("the number of jobs must be a whole number from 1 to " +
                                  std::to_string(MaxJobs) + ", not '" + ToUtf8(*jobsValue) + "'");
            }
#ifdef _WIN32
        } else if (!optionsEnded && (arg == L"/?" || arg == L"-?")) {
            // What every Windows program answers.
            options.help = true;
        } else if (!optionsEnded && arg[0] == L'/' && !arg.starts_with(L"//")) {
            // A Windows user's option, not a folder: "/x" would otherwise be
            // looked for at the root of the current drive. "//server/share"
            // stays a path.
            return UsageError("unknown option '" + ToUtf8(arg) + "'");
#endif
        } else if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.targets.push_back(arg);
        } else if (arg == OSTREVEL_PATH("--")) {
            optionsEnded = true;
        } else if (arg[1] == '-') {
            if (!SetLongOption(arg, options)) {
                return UsageError("unknown option '" + ToUtf8(arg) + "'");
            }
        } else {
            // Short options may be grouped: -nv.
            for (std::size_t i = 1; i < arg.size(); ++i) {
                if (!SetShortOption(arg[i], options)) {
                    return UsageError("unknown option '-" + ToUtf8(PathView(&arg[i], 1)) + "'");
                }
            }
        }
    }
    if (options.help || options.version) {
        return {options, {}};
    }
    if (options.quiet && options.verbose) {
        return UsageError("--quiet and --verbose cannot be used together");
    }
    // Standard output carries one format; the objects already name every file
    // that -v would.
    if (options.json && options.print0) {
        return UsageError("--json and --print0 cannot be used together");
    }
    if (options.json && options.verbose) {
        return UsageError("--json and --verbose cannot be used together");
    }
    if (options.targets.empty()) {
        return UsageError("no FOLDER or FILE given");
    }
    return {options, {}};
}

std::string UsageText() {
    return "Usage: ostrevel-cli [options] FOLDER|FILE...\n"
           "Lowers VTF textures of version 7.5 and 7.6 to 7.4 in place: each .vtf FILE,\n"
           "the textures inside each .vpk or .bsp FILE, and in each FOLDER and every\n"
           "folder below it (hidden and system folders are skipped) every file whose\n"
           "name ends in .vtf.\n"
           "\n"
           "Options:\n"
           "  -n, --dry-run   read every file but write nothing; count what would change\n"
           "  -v, --verbose   print the path of each file changed, one a line; control\n"
#ifdef _WIN32
           "                  characters are shown as escapes (\\n, \\xHH)\n"
#else
           "                  characters and bytes that are not UTF-8 are shown as\n"
           "                  escapes (\\n, \\xHH), a backslash as \\\\\n"
#endif
           "  -0, --print0    print the path of each file changed as it is, ended by a\n"
           "                  NUL byte, and nothing else on standard output\n"
           "      --json      write one JSON object a line on standard output, and\n"
           "                  nothing else there: each file changed, skipped or\n"
           "                  failed, each folder that could not be read, then the\n"
           "                  totals (the user guide lists the fields)\n"
           "  -q, --quiet     print nothing but errors (and the objects of --json)\n"
           "      --archives  also lower the textures inside the VPK archives and BSP\n"
           "                  maps found in each FOLDER (a .vpk or .bsp FILE named is\n"
           "                  always done)\n"
           "      --skip-newer-formats\n"
           "                  leave textures in formats 7.4 readers cannot read (R8,\n"
           "                  BC7, BC6H, RG1616F, R16F, the 10-bit formats) alone,\n"
           "                  instead of rewriting them losslessly in a 7.4 format,\n"
           "                  up to 8 times larger\n"
           "  -j, --jobs N    open files on N threads (default: one per processor, one\n"
           "                  under Wine, where threads gain nothing); the output is\n"
           "                  the same whatever N is\n"
#ifdef _WIN32
           "  -h, --help, /?  show this help and exit (-? too)\n"
#else
           "  -h, --help      show this help and exit\n"
#endif
           "      --version   show the program's version and exit\n"
           "\n"
           "Exit status: 0 when every file was handled, 1 when a file or folder could\n"
           "not be read or written or standard output failed, 2 for a usage error or a\n"
           "path that does not exist or is neither a folder nor a .vtf, .vpk or .bsp\n"
           "file. Ctrl-C ends the run after the files in hand.\n";
}

}  // namespace ostrevel::cli
