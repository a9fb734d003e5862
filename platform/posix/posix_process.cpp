#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "../process.h"

namespace ostrevel::platform {
namespace {

std::atomic<int> interrupt{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

void OnInterrupt(int signal) {
    interrupt.store(signal);
}

}  // namespace

void PrepareProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            // The lowest free descriptor is the one closed.
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened != fd) {
                // Without the null device nothing is safe to open: give up.
                std::_Exit(2);
            }
        }
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            // An unlimited hard limit is capped by the kernel's own maximum.
            limit.rlim_cur = 1 << 20;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    // A write lease that another program breaks is announced with SIGIO, whose
    // default would end the process; the lease is only held for moments.
    std::signal(SIGIO, SIG_IGN);
    // A file past the size limit (ulimit -f) is a write that fails with
    // EFBIG, reported like a full disk, not a death that leaves work undone.
    std::signal(SIGXFSZ, SIG_IGN);
}

std::size_t OpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1 << 20;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

unsigned DefaultWorkerCount() {
    return std::max(1u, std::thread::hardware_concurrency());
}

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C kills as usual, for a run that does not stop.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int InterruptSignal() {
    return interrupt.load(std::memory_order_relaxed);
}

void NoteBrokenPipe() {
    int expected = 0;
    interrupt.compare_exchange_strong(expected, SIGPIPE);
}

void ExitForInterrupt(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace ostrevel::platform
