#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>

namespace orvane {

// Bounds one kind of log line that something outside the engine can drive
// (a plug-in's calls, a component's announcements): the first kFirstLines are
// written, later ones are only counted, and at most once per kSummaryInterval
// the next one is written again with the count of those left out since the
// last written one. The caller writes the line itself, on the thread that
// already logs; the bound only decides and counts, with atomics: it never
// locks or allocates, so it serves the audio thread as well.
//
//     if (const LogLineBound::Verdict line = _latencyLines.note())
//         ORV_LOG_I(getName() << " latency: " << latency << line);
//
// Threads: any; note may run on several threads at once.
class LogLineBound {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t kFirstLines = 5;
    static constexpr Clock::duration kSummaryInterval = std::chrono::minutes(1);

    // Whether to write the line now; streamed after the line's text it adds
    // the count of lines left out before it, when there were any.
    class Verdict {
    public:
        explicit operator bool() const { return _write; }
        uint64_t leftOut() const { return _leftOut; }
        friend std::ostream& operator<<(std::ostream& out, const Verdict& verdict)
        {
            if (verdict._leftOut != 0)
                out << " (" << verdict._leftOut << " such lines left out since the last one)";
            return out;
        }

    private:
        friend class LogLineBound;
        Verdict(bool write, uint64_t leftOut) : _write(write), _leftOut(leftOut) {}
        bool _write;
        uint64_t _leftOut;
    };

    // One more event of the kind, at now.
    Verdict note(Clock::time_point now = Clock::now())
    {
        const Clock::rep at = now.time_since_epoch().count();
        if (_written.load() < kFirstLines && _written.fetch_add(1) < kFirstLines) {
            _lastWritten.store(at);
            return {true, 0};
        }
        Clock::rep last = _lastWritten.load();
        if (at - last >= kSummaryInterval.count() && _lastWritten.compare_exchange_strong(last, at))
            return {true, _leftOut.exchange(0)};
        _leftOut.fetch_add(1);
        return {false, 0};
    }

private:
    std::atomic<uint32_t> _written{0};
    std::atomic<Clock::rep> _lastWritten{0};
    std::atomic<uint64_t> _leftOut{0};
};

}  // namespace orvane
