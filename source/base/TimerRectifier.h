#pragma once

namespace orvane {

// Turns irregular calls into at most one event per period. Times are seconds
// from a clock that defaults to the engine's seconds clock (getTimefromCPU);
// tests give their own.
class TimerRectifier {
public:
    using Clock = double (*)();

    explicit TimerRectifier(double rate, Clock clock = &secondsNow);
    virtual ~TimerRectifier() {}

    // True when an event is due; elapsed receives the seconds the event covers
    // (at least one period, less than two).
    bool update(double& elapsed);
    bool update();

    void reset();
    void setRate(double rate);  // ignored unless rate > 0
    double getRate() const { return 1.0 / _period; }

    static double secondsNow();

private:
    Clock _clock;
    double _period;
    double _lastTime;
    double _accumulated;
    double _delta;
    double _now;
};

}  // namespace orvane
