/*
 * Turns a requested sample rate and block size into the derived timing values and ramp table that
 * audio code reads directly. The constructor fixes the block size first, then runs the same rate
 * routine that later rate changes use, so every rate-dependent value is recomputed together. Bad
 * input is replaced and logged, not reported to the caller.
 */
#include "modules/DSPInfo.h"

#include <cmath>

#include "base/ConsoleLoggerMacro.h"

namespace orvane {

namespace {

const int32_t kAcceptedRates[] = {22050, 44100, 48000, 64000, 88200, 96000, 176400, 192000};
// A subset of the accepted rates: 22050 and 64000 can be set but are not listed for devices.
const int kOfferedRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
const int32_t kFallbackRate = 44100;

// 6 ms, as the single-precision value of 0.006 widened to double.
const double kRampSeconds = static_cast<double>(0.006f);

uint32_t clampedBufferSize(int32_t bufferSize)
{
    // Clamping happens while the value is signed, so -1 becomes 1 instead of wrapping to a huge
    // unsigned size.
    int32_t size = bufferSize;
    if (size < DSPInfo::kMinBufferSize)
        size = DSPInfo::kMinBufferSize;
    else if (size > DSPInfo::kMaxBufferSize)
        size = DSPInfo::kMaxBufferSize;
    if (size != bufferSize)
        ORV_LOG_E("DSPInfo::DSPInfo buffer size " << bufferSize << " out of range, using " << size);
    return static_cast<uint32_t>(size);
}

}  // namespace

DSPInfo::DSPInfo(int32_t sampleRate, int32_t bufferSize)
    : _sampleRate(static_cast<double>(sampleRate)),
      _sampleRateInt(sampleRate),
      _invSampleRate(0.0),
      _bufferSize(0),
      _bufferDuration(0.0),
      _invBufferSize(0.0),
      _nyquist(0.0),
      _rampLength(0),
      _ramp(nullptr),
      _offline(false)
{
    ORV_LOG_I("DSPInfo ctor");
    _bufferSize = clampedBufferSize(bufferSize);
    _invBufferSize = static_cast<double>(1.0f / static_cast<float>(_bufferSize));
    // Needs _bufferSize already set, because the block duration is computed from it.
    setSampleRate(sampleRate);
}

DSPInfo::~DSPInfo()
{
    delete[] _ramp;
}

bool DSPInfo::isAcceptedSampleRate(int32_t sampleRate)
{
    for (int32_t rate : kAcceptedRates)
        if (rate == sampleRate)
            return true;
    return false;
}

int32_t DSPInfo::usedSampleRate(int32_t sampleRate)
{
    return isAcceptedSampleRate(sampleRate) ? sampleRate : kFallbackRate;
}

void DSPInfo::setSampleRate(int32_t sampleRate)
{
    const int32_t rate = usedSampleRate(sampleRate);
    if (rate != sampleRate)
        ORV_LOG_I("DSPInfo::setSampleRate " << sampleRate << " Hz is not an accepted rate, using " << rate << " Hz");
    _sampleRate = static_cast<double>(rate);
    _sampleRateInt = rate;
    _invSampleRate = 1.0 / _sampleRate;
    _nyquist = 0.5 * _sampleRate;
    _bufferDuration = static_cast<double>(_bufferSize) * _invSampleRate;
    // The cast truncates: 44100 Hz gives 264.6, so 264 entries.
    _rampLength = static_cast<int32_t>(_sampleRate * kRampSeconds);
    ORV_LOG_I("Using SampleRate: " << _sampleRate);
    ORV_LOG_I("Using BufferSize: " << _bufferSize);

    // Pointers to the old table taken before this call dangle afterwards; on the first call _ramp
    // is null and nothing is freed.
    delete[] _ramp;
    _ramp = new double[static_cast<size_t>(_rampLength)]();
    // Dividing by the length, not length - 1, starts the ramp at 0 and ends it one step short of
    // 1.
    const double step = 1.5707963267948966 / _rampLength;
    for (int32_t i = 0; i < _rampLength; ++i)
        _ramp[i] = std::sin(i * step);
}

void DSPInfo::listSupportedSampleRates(std::vector<int>& rates)
{
    rates.insert(rates.end(), std::begin(kOfferedRates), std::end(kOfferedRates));
}

}  // namespace orvane
