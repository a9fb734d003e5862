#include <exception>
#include <new>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli_run.h"
#include "platform/command_line.h"
#include "platform/failure_reason.h"
#include "platform/process.h"

namespace {

// What no file's outcome could carry and the run handed back (memory for
// the search itself, say): said as a failure, never an abort.
int Unexpected(ostrevel::cli::Console& console, const std::string& why) {
    console.Err("ostrevel-cli: " + why + "\n");
    return 1;
}

int Main(const std::vector<ostrevel::PathString>& args) {
    // Before any file is opened: no file may become standard output.
    ostrevel::platform::PrepareProcess();
    ostrevel::platform::InstallInterruptHandlers();
    int status = 0;
    {
        ostrevel::cli::Console console;
        try {
            status = ostrevel::cli::RunCommandLine(args, ostrevel::platform::NativeFileSystem(),
                                                   console);
        } catch (const std::bad_alloc&) {
            status = Unexpected(
                console, ostrevel::platform::DescribeError(ostrevel::platform::OutOfMemoryError()));
        } catch (const std::exception& error) {
            status = Unexpected(console, error.what());
        }
    }
    if (const int signal = ostrevel::platform::InterruptSignal(); signal != 0) {
        ostrevel::platform::ExitForInterrupt(signal);
    }
    return status;
}

}  // namespace

#ifdef _WIN32
// Wide arguments: a folder name outside the current code page arrives intact.
// They are read as the window reads its own, not as the C runtime splits
// them: "C:\mods\pack\" (a batch file's "%~dp0") is that folder, where the
// runtime would take \" for a quote and join the next argument to it.
int wmain(int /*argc*/, wchar_t** /*argv*/);
int wmain(int /*argc*/, wchar_t** /*argv*/) {
    return Main(ostrevel::platform::SplitCommandLine(::GetCommandLineW()));
}
#else
int main(int argc, char** argv) {
    return Main(std::vector<ostrevel::PathString>(argv + 1, argv + argc));
}
#endif
