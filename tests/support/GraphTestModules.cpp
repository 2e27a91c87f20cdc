/*
 * Turns note-ons into a signal that tests can predict sample by sample. Each block first logs its
 * events and size, then queues note-ons as absolute frame numbers and renders against the running
 * frame counter, so an impulse can fall in a later block than its note.
 */
#include "support/GraphTestModules.h"

#include <algorithm>

namespace orvane::test {

TestInstrument::TestInstrument(float level, Mode mode, std::atomic<int>* deaths)
    : _level(level), _mode(mode), _deaths(deaths)
{
    _numInputs = 0;
    _numOutputs = 2;
}

TestInstrument::~TestInstrument()
{
    if (_deaths)
        _deaths->fetch_add(1);
}

void TestInstrument::processMIDIStereo(std::vector<MIDIEvent>& events, float**, float** out, unsigned int frames,
                                       bool accumulate)
{
    received.insert(received.end(), events.begin(), events.end());
    blockFrames.push_back(frames);
    // With the block starting at frame 512, offset 10 and a latency of 64, the impulse is due at
    // frame 586.
    for (const MIDIEvent& e : events)
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
            _due.push_back(_frame + static_cast<unsigned long long>(std::max(e.sampleOffset, 0)) + getLatency());
    for (unsigned i = 0; i < frames; ++i) {
        float value = _mode == Mode::Constant ? _level : 0.0f;
        // Counting the matches makes two notes due on one frame sound at twice the level.
        if (_mode == Mode::Impulse)
            value = static_cast<float>(std::count(_due.begin(), _due.end(), _frame + i)) * _level;
        for (int c = 0; c < 2; ++c)
            out[c][i] = accumulate ? out[c][i] + value : value;
    }
    _frame += frames;
}

void TestInstrument::addLatencyChangeListener(LatencyChangeListener* listener, int id)
{
    // The hook runs before registration, so if it throws, the listener is never added.
    if (onAddListener)
        onAddListener();
    Module::addLatencyChangeListener(listener, id);
}

void TestInstrument::setLatency(unsigned samples)
{
    _latency = samples;
    fireLatencyChanged(samples);
}

void TestInstrument::setTail(unsigned samples)
{
    _tail = samples;
    fireTailChanged(samples);
}

} // namespace orvane::test
