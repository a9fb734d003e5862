#include "progress_line.h"

namespace ostrevel::cli {
namespace {

constexpr auto FirstDrawAfter = std::chrono::milliseconds(500);
constexpr auto RedrawEvery = std::chrono::milliseconds(100);
// Reading the clock for every one of a million files would cost more than the
// line is worth.
constexpr std::uint32_t FilesPerClockCheck = 64;

}  // namespace

ProgressLine::ProgressLine(Console& console, bool enabled)
    : console_(console), enabled_(enabled), start_(Clock::now()), nextDraw_(start_ + FirstDrawAfter) {}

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
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "\r" + std::string.
    std::string line(1, '\r');
    line.append("Checked ").append(std::to_string(checked));
    line.append(" files, hexed ").append(std::to_string(hexed));
    const std::size_t width = line.size() - 1;
    if (width < drawnWidth_) {
        line.append(drawnWidth_ - width, ' ');
    }
    console_.Err(line);
    drawnWidth_ = width;
}

void ProgressLine::Clear() {
    if (drawnWidth_ == 0) {
        return;
    }
    std::string blank(drawnWidth_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    console_.Err(blank);
    drawnWidth_ = 0;
}

}  // namespace ostrevel::cli
