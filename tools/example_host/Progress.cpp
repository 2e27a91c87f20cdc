/*
 * Formats a render's state as one line of text and decides when it reaches stdout. update and
 * finish share print, and only update is held back by the interval.
 */
#include "Progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace orvane::example {

namespace {

constexpr int kWidth = 30;
constexpr auto kLineInterval = std::chrono::seconds(1);

void print(const ProgressLine& line)
{
    const double fraction = std::clamp(line.fraction, 0.0, 1.0);
    // The clamp keeps both repeat counts within 0 to 30; a fraction of 0.5 gives 15 marks and 15
    // spaces.
    const int filled = static_cast<int>(fraction * kWidth);
    std::printf("[%s%s] %3d%%  %5.1f s  peak %6.1f dBFS  load %3.0f%%", std::string(filled, '#').c_str(),
                std::string(kWidth - filled, ' ').c_str(), static_cast<int>(fraction * 100.0), line.seconds,
                line.peakDb, 100.0 * line.load);
}

}  // namespace

// The clock starts here, so the first line into a pipe comes after a full second.
Progress::Progress(bool terminal) : _terminal(terminal), _lastLine(std::chrono::steady_clock::now()) {}

void Progress::update(const ProgressLine& line)
{
    if (_terminal) {
        std::printf("\r");
        print(line);
    } else {
        const auto now = std::chrono::steady_clock::now();
        if (now - _lastLine < kLineInterval)
            return;
        _lastLine = now;
        print(line);
        std::printf("\n");
    }
    // A line redrawn in place has no newline to flush it.
    std::fflush(stdout);
}

void Progress::finish(const ProgressLine& line)
{
    if (_terminal)
        std::printf("\r");
    print(line);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace orvane::example
