/*
 * Supplies clock readings, an owned ASCII string and a string splitter. The seconds and
 * milliseconds clocks scale the same microsecond reading, so they share one time base, while the
 * tick clock reads nanoseconds directly. Both string constructors go through one checking copy,
 * and the destructor frees its result.
 */
#include "base/PlatformTools.h"

#include <cstring>

#include "platform/clock/Clock.h"

namespace orvane {

uint64_t microseconds()
{
    return platform::monotonicMicroseconds();
}

void getTimefromCPU(double& seconds)
{
    seconds = static_cast<double>(microseconds()) * 0.000001;
}

double getTimeMilli()
{
    return static_cast<double>(microseconds()) * 0.001;
}

uint64_t getCPUTick()
{
    return platform::monotonicNanoseconds();
}

double getCPUTickFrequency()
{
    return platform::kHostTicksPerSecond;
}

namespace {

char* copyAscii(const char* text, size_t length)
{
    if (text == nullptr)
        return nullptr;
    // An embedded null byte is refused like a byte above 127: a std::string can hold one, and C
    // string readers would see the copy cut short there.
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) > 127 || text[i] == '\0')
            return nullptr;
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

CFStringWrapper::CFStringWrapper(const char* text)
    : _ref(copyAscii(text, text ? std::strlen(text) : 0))
{
}

CFStringWrapper::CFStringWrapper(const std::string& text) : _ref(copyAscii(text.c_str(), text.size()))
{
}

CFStringWrapper::~CFStringWrapper()
{
    delete[] _ref;
}

std::string ORVSConv(const std::string& text)
{
    return text;
}

void KSimpleStringTokenizer(const std::string& text, const std::string& delimiter,
                            std::vector<std::string>& tokens)
{
    const size_t step = delimiter.size();
    if (step == 0 || text.size() < step)
        return;
    size_t found = text.find(delimiter);
    if (found == std::string::npos)
        return;
    size_t start = 0;
    // With "," as delimiter, "a,,b" gives "a", "" and "b", and "a," gives "a" and "", because the
    // rest after the last delimiter is appended even when empty.
    for (;;) {
        tokens.push_back(text.substr(start, found - start));
        start = found + step;
        if (text.size() - start < step)
            break;
        found = text.find(delimiter, start);
        if (found == std::string::npos)
            break;
    }
    tokens.push_back(text.substr(start));
}

}  // namespace orvane
