#pragma once

#include <chrono>

namespace orvane::example {

// How far a render is, as one line.
struct ProgressLine {
    double fraction = 0.0;  // 0 to 1
    double seconds = 0.0;   // audio rendered
    double peakDb = 0.0;    // the output meter's peak in dBFS
    double load = 0.0;      // audio load, 0 to 1
};

// Shows a render's progress on stdout. On a terminal one line is redrawn in place at each update;
// into a file or a pipe a line is written at most once a second, and once at the end.
class Progress {
public:
    explicit Progress(bool terminal);

    void update(const ProgressLine& line);
    void finish(const ProgressLine& line);

private:
    bool _terminal;
    std::chrono::steady_clock::time_point _lastLine;
};

}  // namespace orvane::example
