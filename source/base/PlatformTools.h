#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// Clocks, all read from the system's monotonic clock (time since boot).
uint64_t microseconds();            // microseconds since boot
void getTimefromCPU(double& seconds);  // seconds since boot: microseconds × 0.000001
double getTimeMilli();              // milliseconds since boot: microseconds × 0.001
uint64_t getCPUTick();              // host-time ticks (nanoseconds)
double getCPUTickFrequency();       // host-time ticks per second (1e9)

// An owned platform string made from ASCII text; null when the text is not
// ASCII (or no text was given). Never copied, so each string is released once.
class CFStringWrapper {
public:
    explicit CFStringWrapper(const char* text);
    explicit CFStringWrapper(const std::string& text);
    ~CFStringWrapper();

    CFStringWrapper(const CFStringWrapper&) = delete;
    CFStringWrapper& operator=(const CFStringWrapper&) = delete;

    // Valid while the wrapper lives; null when creation failed.
    const char* getCFStringRef() const { return _ref; }

private:
    char* _ref;
};

// The text in the platform's string form: an unchanged copy.
std::string ORVSConv(const std::string& text);

// Appends the fields of text split at delimiter to tokens. A text shorter than
// the delimiter, or without it, appends nothing; empty fields are kept.
void KSimpleStringTokenizer(const std::string& text, const std::string& delimiter,
                            std::vector<std::string>& tokens);

}  // namespace orvane
