/*
 * Each update measures the time since the previous call, caps it at one period and adds it to a
 * running sum that returns to zero when an event fires.
 */
#include "base/TimerRectifier.h"

#include "base/PlatformTools.h"

namespace orvane {

double TimerRectifier::secondsNow()
{
    double seconds = 0.0;
    getTimefromCPU(seconds);
    return seconds;
}

TimerRectifier::TimerRectifier(double rate, Clock clock)
    : _clock(clock), _period(1.0 / rate), _lastTime(clock()), _accumulated(0.0), _delta(0.0), _now(0.0)
{
}

bool TimerRectifier::update(double& elapsed)
{
    _now = _clock();
    // The negated test also catches a NaN reading, which like a backward step counts as no time
    // passed.
    if (!(_now >= _lastTime))
        _now = _lastTime;
    _delta = _now - _lastTime;
    _lastTime = _now;
    if (_delta > _period)
        _delta = _period;
    // At rate 4 the period is 0.25 s: calls 0.15 s apart give false, then true with elapsed 0.30,
    // and the extra 0.05 is not carried over.
    const double total = _delta + _accumulated;
    elapsed = total;
    if (total >= _period) {
        _accumulated = 0.0;
        return true;
    }
    _accumulated += _delta;
    return false;
}

bool TimerRectifier::update()
{
    double elapsed = 0.0;
    return update(elapsed);
}

void TimerRectifier::reset()
{
    _lastTime = _clock();
    _accumulated = 0.0;
}

void TimerRectifier::setRate(double rate)
{
    if (rate > 0.0)
        _period = 1.0 / rate;
}

}  // namespace orvane
