#include <vector>

#include "cli_run.h"
#include "platform/process.h"

namespace {

int Main(int argc, ostrevel::PathChar** argv) {
    // Before any file is opened: no file may become standard output.
    ostrevel::platform::PrepareProcess();
    ostrevel::platform::InstallInterruptHandlers();
    const std::vector<ostrevel::PathString> args(argv + 1, argv + argc);
    int status = 0;
    {
        ostrevel::cli::Console console;
        status =
            ostrevel::cli::RunCommandLine(args, ostrevel::platform::NativeFileSystem(), console);
    }
    if (const int signal = ostrevel::platform::InterruptSignal(); signal != 0) {
        ostrevel::platform::ExitForInterrupt(signal);
    }
    return status;
}

}  // namespace

#ifdef _WIN32
// Wide arguments: a folder name outside the current code page arrives intact.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
    return Main(argc, argv);
}
#else
int main(int argc, char** argv) {
    return Main(argc, argv);
}
#endif
