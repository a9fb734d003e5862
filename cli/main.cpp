#include <vector>

#include "cli_run.h"

namespace {

int Main(int argc, ostrevel::PathChar** argv) {
    const std::vector<ostrevel::PathString> args(argv + 1, argv + argc);
    ostrevel::cli::Console console;
    return ostrevel::cli::RunCommandLine(args, ostrevel::platform::NativeFileSystem(), console);
}

}  // namespace

#ifdef _WIN32
// Wide arguments: a folder name outside the current code page arrives intact.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) { return Main(argc, argv); }
#else
int main(int argc, char** argv) { return Main(argc, argv); }
#endif
