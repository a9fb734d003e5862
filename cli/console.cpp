#include "console.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/path_string.h"
#include "platform/process.h"

namespace ostrevel::cli {
namespace {

#ifdef _WIN32
bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

void WriteConsoleText(DWORD which, std::string_view text) {
    const PathString wide = FromUtf8(text);
    DWORD written = 0;
    ::WriteConsoleW(::GetStdHandle(which), wide.data(), static_cast<DWORD>(wide.size()), &written,
                    nullptr);
}
#endif

constexpr std::size_t OutBufferSize = 1 << 16;

}  // namespace

Console::Console() {
#ifdef _WIN32
    outIsConsole_ = IsConsole(STD_OUTPUT_HANDLE);
    errIsConsole_ = IsConsole(STD_ERROR_HANDLE);
    errIsTerminal_ = errIsConsole_;
    outIsTerminal_ = outIsConsole_;
#else
    errIsTerminal_ = ::isatty(STDERR_FILENO) == 1;
    outIsTerminal_ = ::isatty(STDOUT_FILENO) == 1;
#endif
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

Console::~Console() {
    Flush();
}

void Console::NoteOutFailure() {
    if (outError_ == 0) {
        outError_ = errno != 0 ? errno : EIO;
        if (outError_ == EPIPE) {
            platform::NoteBrokenPipe();
        }
    }
}

void Console::WriteOut() {
    std::size_t done = 0;
    while (done < outBuffer_.size() && outError_ == 0) {
        errno = 0;
        done += std::fwrite(outBuffer_.data() + done, 1, outBuffer_.size() - done, stdout);
        if (done < outBuffer_.size()) {
            // Ctrl-C while a slow reader holds the pipe full: the rest is
            // written once the signal has been noted.
            if (errno == EINTR) {
                std::clearerr(stdout);
                continue;
            }
            NoteOutFailure();
        }
    }
    outBuffer_.clear();
}

void Console::Out(std::string_view text) {
#ifdef _WIN32
    if (outIsConsole_) {
        WriteConsoleText(STD_OUTPUT_HANDLE, text);
        return;
    }
#endif
    if (outError_ != 0) {
        return;
    }
    // Verbose runs print a line per file: a pipe or a file gets them in
    // blocks, a terminal at once.
    outBuffer_.append(text);
    if (outIsTerminal_ || outBuffer_.size() >= OutBufferSize) {
        WriteOut();
    }
}

bool Console::Flush() {
    WriteOut();
    return outError_ == 0;
}

void Console::Err(std::string_view text) {
    // Keep what went to standard output before an error in front of it.
    Flush();
#ifdef _WIN32
    if (errIsConsole_) {
        WriteConsoleText(STD_ERROR_HANDLE, text);
        return;
    }
#endif
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace ostrevel::cli
