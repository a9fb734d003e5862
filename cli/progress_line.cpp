#include "progress_line.h"

#include "patcher/run/status_text.h"

namespace ostrevel::cli {
namespace {

constexpr auto FirstDrawAfter = std::chrono::milliseconds(500);
constexpr auto RedrawEvery = std::chrono::milliseconds(100);
// Reading the clock for every one of a million files would cost more than the
// line is worth.
constexpr std::uint32_t FilesPerClockCheck = 64;

}  // namespace

ProgressLine::ProgressLine(Console& console, bool enabled, bool dryRun)
    : console_(console),
      enabled_(enabled),
      hexedWords_(dryRun ? " would be hexed" : " hexed"),
      nextDraw_(Clock::now() + FirstDrawAfter) {}

void ProgressLine::Update(std::int64_t checked, std::int64_t hexed) {
    if (!enabled_ || ++callsSinceClockCheck_ < FilesPerClockCheck) {
        return;
    }
    callsSinceClockCheck_ = 0;
    const Clock::time_point now = Clock::now();
    if (now < nextDraw_) {
        return;
    }
    nextDraw_ = now + RedrawEvery;
    std::string text =
        "Checked " + Counted(checked, "file", "files") + ", " + std::to_string(hexed) + hexedWords_;
    const std::size_t width = text.size();
    if (width < drawnWidth_) {
        text.append(drawnWidth_ - width, ' ');
    }
    console_.Err("\r" + text);
    drawnWidth_ = width;
}

void ProgressLine::Clear() {
    if (drawnWidth_ == 0) {
        return;
    }
    console_.Err("\r" + std::string(drawnWidth_, ' ') + "\r");
    drawnWidth_ = 0;
}

}  // namespace ostrevel::cli
