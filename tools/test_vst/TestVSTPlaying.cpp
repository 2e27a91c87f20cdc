#include "test_vst/TestVSTPlaying.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace orvane::testvst {

namespace {

// Written by the host's thread and its render thread at once: each entry is
// claimed by one writer and published before the count covers it.
constexpr size_t kJournalSize = 4096;
VstInt32 g_journal[kJournalSize];
std::atomic<size_t> g_journalClaimed{0};
std::atomic<size_t> g_journalCount{0};
std::atomic<size_t> g_opcodeCounts[effNumOpcodes];

// The last event list's frames. Every instance in the process writes here, on
// whichever render thread runs it, so each entry is atomic.
std::atomic<VstInt32> g_eventFrames[kMaxRecordedEvents];
std::atomic<size_t> g_eventCount{0};

}  // namespace

void journalRecord(VstInt32 opcode)
{
    if (opcode >= 0 && opcode < effNumOpcodes)
        g_opcodeCounts[opcode].fetch_add(1, std::memory_order_relaxed);
    const size_t slot = g_journalClaimed.fetch_add(1);
    if (slot >= kJournalSize)
        return;
    g_journal[slot] = opcode;
    // Entries become visible in order: wait for earlier writers to publish.
    size_t expected = slot;
    while (!g_journalCount.compare_exchange_weak(expected, slot + 1))
        expected = slot;
}

const VstInt32* journalEntries(size_t* count)
{
    if (count != nullptr)
        *count = g_journalCount.load();
    return g_journal;
}

size_t opcodeCount(VstInt32 opcode)
{
    return opcode >= 0 && opcode < effNumOpcodes ? g_opcodeCounts[opcode].load() : 0;
}

void eventsRecord(const VstEvents* events)
{
    size_t count = 0;
    if (events != nullptr)
        for (VstInt32 i = 0; i < events->numEvents && count < kMaxRecordedEvents; ++i)
            if (events->events[i] != nullptr)
                g_eventFrames[count++].store(events->events[i]->deltaFrames, std::memory_order_relaxed);
    g_eventCount.store(count);
}

size_t eventFrames(VstInt32* frames, size_t room)
{
    const size_t count = std::min(g_eventCount.load(), room);
    for (size_t i = 0; i < count; ++i)
        frames[i] = g_eventFrames[i].load(std::memory_order_relaxed);
    return count;
}

void SineVoice::take(const VstEvents* events)
{
    if (events == nullptr)
        return;
    for (VstInt32 i = 0; i < events->numEvents && _changeCount < kMaxChanges; ++i) {
        const VstEvent* event = events->events[i];
        if (event == nullptr || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const int status = static_cast<unsigned char>(midi->midiData[0]) & 0xF0;
        const int key = static_cast<unsigned char>(midi->midiData[1]);
        const int velocity = static_cast<unsigned char>(midi->midiData[2]);
        if (status == 0x90 && velocity > 0)
            _changes[_changeCount++] = {midi->deltaFrames, key};
        else if ((status == 0x80 || status == 0x90) && key == _key)
            _changes[_changeCount++] = {midi->deltaFrames, -1};
        else if (status == 0xB0 && (key == 120 || key == 123))
            _changes[_changeCount++] = {midi->deltaFrames, -1};
    }
}

void SineVoice::render(float** outputs, VstInt32 channels, VstInt32 frames, bool accumulate)
{
    size_t next = 0;
    for (VstInt32 i = 0; i < frames; ++i) {
        while (next < _changeCount && _changes[next].frame <= i) {
            if (_changes[next].key != _key)
                _phase = 0.0;
            _key = _changes[next].key;
            ++next;
        }
        float sample = 0.0f;
        if (_key >= 0) {
            const double hz = 440.0 * std::pow(2.0, (_key - 69) / 12.0);
            sample = 0.25f * static_cast<float>(std::sin(_phase));
            _phase += 2.0 * M_PI * hz / _rate;
            if (_phase > 2.0 * M_PI)
                _phase -= 2.0 * M_PI;
        }
        for (VstInt32 c = 0; c < channels; ++c)
            outputs[c][i] = accumulate ? outputs[c][i] + sample : sample;
    }
    // Changes beyond this block's frames keep their order in the next block.
    for (size_t k = next; k < _changeCount; ++k)
        _key = _changes[k].key;
    _changeCount = 0;
}

}  // namespace orvane::testvst
