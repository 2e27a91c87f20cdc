#pragma once

#include "modules/Module.h"

#include <atomic>
#include <functional>
#include <vector>

namespace orvane::test {

// An instrument for graph tests. In constant mode it writes its level on both
// channels of every frame; in impulse mode each note-on makes one sample of
// its level, latency() frames after the note's offset, like a plug-in with
// look-ahead. It records the MIDI it receives and counts its destruction.
class TestInstrument : public Module {
public:
    enum class Mode { Constant, Impulse };

    explicit TestInstrument(float level, Mode mode = Mode::Constant, std::atomic<int>* deaths = nullptr);
    ~TestInstrument() override;

    void processMIDIStereo(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames,
                           bool accumulate) override;
    void addLatencyChangeListener(LatencyChangeListener* listener, int id) override;

    // Stores the figure, then tells the listeners, as a plug-in would.
    void setLatency(unsigned samples);
    void setTail(unsigned samples);

    // Runs inside addLatencyChangeListener, i.e. while the graph places the
    // instrument under its lock (to hold the lock, or to throw).
    std::function<void()> onAddListener;

    std::vector<MIDIEvent> received;  // every event of every block, in order
    std::vector<unsigned> blockFrames;

private:
    float _level;
    Mode _mode;
    std::atomic<int>* _deaths;
    unsigned long long _frame = 0;
    std::vector<unsigned long long> _due;  // frames at which impulses sound
};

} // namespace orvane::test
