#include "command_line.h"

namespace ostrevel::platform {
namespace {

bool IsBlank(PathChar c) {
    return c == OSTREVEL_PATH(' ') || c == OSTREVEL_PATH('\t');
}

}  // namespace

std::vector<PathString> SplitCommandLine(PathView commandLine) {
    std::size_t at = 0;
    // The program's name: quoted up to the next quote, else up to a blank.
    if (at < commandLine.size() && commandLine[at] == OSTREVEL_PATH('"')) {
        const std::size_t close = commandLine.find(OSTREVEL_PATH('"'), at + 1);
        at = close == PathView::npos ? commandLine.size() : close + 1;
    }
    while (at < commandLine.size() && !IsBlank(commandLine[at])) {
        ++at;
    }
    std::vector<PathString> arguments;
    while (at < commandLine.size()) {
        while (at < commandLine.size() && IsBlank(commandLine[at])) {
            ++at;
        }
        PathString argument;
        bool quoted = false;
        for (; at < commandLine.size() && (quoted || !IsBlank(commandLine[at])); ++at) {
            if (commandLine[at] == OSTREVEL_PATH('"')) {
                quoted = !quoted;
            } else {
                argument += commandLine[at];
            }
        }
        if (!argument.empty()) {
            arguments.push_back(std::move(argument));
        }
    }
    return arguments;
}

}  // namespace ostrevel::platform
