#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "console.h"

namespace ostrevel::cli {

// One self-overwriting line on a terminal's standard error, shown once a run
// has lasted about half a second and redrawn a few times a second at most.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    ProgressLine(Console& console, bool enabled, bool dryRun);
    void Update(std::int64_t checked, std::int64_t hexed);
    // Removes the line, so that what follows starts on a clean line.
    void Clear();

private:
    Console& console_;
    bool enabled_;
    const char* hexedWords_;
    Clock::time_point nextDraw_;
    std::size_t drawnWidth_ = 0;
    std::uint32_t callsSinceClockCheck_ = 0;
};

}  // namespace ostrevel::cli
