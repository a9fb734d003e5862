#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "../process.h"

namespace ostrevel::platform {
namespace {

constexpr int InterruptCode = 2;  // SIGINT's number, for the exit status
constexpr int BrokenPipeCode = 13;

std::atomic<int> interrupt{0};

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        int expected = 0;
        if (!interrupt.compare_exchange_strong(expected, InterruptCode)) {
            return FALSE;  // a second Ctrl-C ends the process as usual
        }
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Windows gives handles, not descriptor numbers, to the files a program opens:
// none can become standard output.
void PrepareProcess() {}

std::size_t OpenFileLimit() {
    return 1 << 20;
}

unsigned DefaultWorkerCount() {
    // Wine's ntdll names itself; there the opens, reads and closes of every
    // thread queue at the wineserver, and alternating rounds on 20,000 files
    // measured no gain from more threads (docs/benchmarks.md).
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr) {
        return 1;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void InstallInterruptHandlers() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int InterruptSignal() {
    return interrupt.load(std::memory_order_relaxed);
}

void NoteBrokenPipe() {
    int expected = 0;
    interrupt.compare_exchange_strong(expected, BrokenPipeCode);
}

void ExitForInterrupt(int signal) {
    std::_Exit(128 + signal);
}

}  // namespace ostrevel::platform
