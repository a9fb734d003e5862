#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace ostrevel::cli {

// Standard output and error. Text is UTF-8: written as bytes to a pipe or a
// file, and as characters to a Windows console, so non-ASCII paths show as
// they are.
class Console {
public:
    Console();
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void Out(std::string_view text);
    void Err(std::string_view text);
    // True when standard error is a terminal (or a Windows console).
    bool ErrIsTerminal() const { return errIsTerminal_; }
    // Sends what standard output holds on its way; false when anything
    // written to it was lost. A closed pipe also counts as an interruption
    // by SIGPIPE.
    bool Flush();
    // A write to standard output has failed: the error number, or 0. Safe to
    // ask from any thread.
    int OutError() const { return outError_.load(std::memory_order_relaxed); }

private:
    void NoteOutFailure();
    void WriteOut();

    std::atomic<int> outError_{0};
    // Standard output is buffered here rather than by stdio, which drops what
    // it holds when a signal interrupts a blocked write.
    std::string outBuffer_;
    bool outIsConsole_ = false;
    bool outIsTerminal_ = false;
    bool errIsConsole_ = false;
    bool errIsTerminal_ = false;
};

}  // namespace ostrevel::cli
