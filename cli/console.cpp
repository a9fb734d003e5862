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

bool WriteBytes(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace

Console::Console() {
#ifdef _WIN32
    outIsConsole_ = IsConsole(STD_OUTPUT_HANDLE);
    errIsConsole_ = IsConsole(STD_ERROR_HANDLE);
    errIsTerminal_ = errIsConsole_;
    const bool outIsTerminal = outIsConsole_;
#else
    errIsTerminal_ = ::isatty(STDERR_FILENO) == 1;
    const bool outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
#endif
    // Verbose runs print a line per file: block-buffer a pipe or a file.
    if (!outIsTerminal) {
        static char buffer[1 << 16];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    }
}

Console::~Console() {
    std::fflush(stdout);
}

void Console::NoteOutFailure() {
    if (outError_ == 0) {
        outError_ = errno != 0 ? errno : EIO;
        if (outError_ == EPIPE) {
            platform::NoteBrokenPipe();
        }
    }
}

void Console::Out(std::string_view text) {
#ifdef _WIN32
    if (outIsConsole_) {
        WriteConsoleText(STD_OUTPUT_HANDLE, text);
        return;
    }
#endif
    errno = 0;
    if (!WriteBytes(stdout, text)) {
        NoteOutFailure();
    }
}

bool Console::Flush() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        NoteOutFailure();
    }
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
    WriteBytes(stderr, text);
}

}  // namespace ostrevel::cli
