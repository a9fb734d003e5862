#pragma once

#include <cstddef>

namespace ostrevel::platform {

// Start-up of a program that edits files: standard input, output and error
// are made valid (a closed one is opened on the null device) so that no file
// the program opens can take their place and receive its messages; the limit
// on open files is raised as far as the system allows.
void PrepareProcess();

// How many files and folders the process may have open at once.
std::size_t OpenFileLimit();

// How many threads should open files when the user does not say: one per
// processor, or one where measurement showed more gain nothing (under Wine,
// every file call goes through one server process).
unsigned DefaultWorkerCount();

// Ctrl-C and termination requests end a run cleanly instead of killing the
// process at once: after InstallInterruptHandlers, they set a flag that the
// run polls. A second interrupt kills as usual. A write to a closed pipe fails
// with an error instead of killing the process.
void InstallInterruptHandlers();
// The signal received, or 0. Safe to call from any thread.
int InterruptSignal();
// Notes a broken pipe on standard output as an interruption by SIGPIPE.
void NoteBrokenPipe();
// Ends the process the way the interruption would have, now that the run has
// cleaned up: by the same signal on POSIX (status 128 + n in a shell), with
// 128 + n elsewhere.
[[noreturn]] void ExitForInterrupt(int signal);

}  // namespace ostrevel::platform
