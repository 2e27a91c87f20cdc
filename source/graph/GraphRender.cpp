/*
 * Renders one block in a fixed order: host callback, MIDI routing, instruments, send buses, host
 * buffer A, input monitoring, master strip, host buffer B, then recording and metering. A closed
 * gate turns the block away at the start, and a failed try-lock skips the mix. Units with a worker
 * number are left to _spreading, whose phases bracket this thread's own rendering. The touched and
 * clean flags of the send buffers carry knowledge of silence between stages and blocks, which
 * saves clears and strip passes.
 */
#include "graph/GraphManager.h"

#include "OrvaneEngineManager.h"
#include "base/AudioStatKeeper.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/PeakScan.h"
#include "base/Services.h"
#include "modules/DSPInfo.h"
#include "modules/DelayModule.h"
#include "modules/GainModule.h"
#include "modules/Module.h"
#include "modules/SampleLoops.h"
#include "modules/StereoFileOutputModule.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane {

namespace {

// Offset of a host event in the block. The host's time is clamped to the block
// first, so NaN, negative and huge times never reach the integer conversion.
int32_t eventOffset(double timeMs, double blockMs, unsigned n)
{
    // Written as a negated test because NaN fails every comparison and so lands here. With 441
    // frames in 10 ms, 5 ms gives 0.5 * 440 = 220, and 10 ms or later gives 440, the last frame.
    if (!(timeMs > 0.0))
        return 0;
    if (timeMs >= blockMs)
        return static_cast<int32_t>(n - 1);
    return static_cast<int32_t>(timeMs / blockMs * (n - 1));
}

// Counts the renders inside runGraphStereo for the render gate.
class RenderVisit {
public:
    explicit RenderVisit(std::atomic<int>& inside) : _inside(inside) { _inside.fetch_add(1); }
    ~RenderVisit() { _inside.fetch_sub(1); }
    RenderVisit(const RenderVisit&) = delete;
    RenderVisit& operator=(const RenderVisit&) = delete;

private:
    std::atomic<int>& _inside;
};

} // namespace

void GraphManager::stereoAccum(float** dst, float** src, unsigned n) { addStereo(src, dst, n); }

void GraphManager::routeHostMIDI(unsigned n, double blockMs, std::vector<MIDIEvent>* midiOut)
{
    const uint32_t count = std::min<uint32_t>(_hostMIDI.numEvents, kMaxMIDIEvents);
    for (uint32_t i = 0; i < count; ++i) {
        const auto& e = _hostMIDI.events[i];
        MIDIEvent ev{};
        ev.status = e.status;
        ev.data1 = e.data1;
        ev.data2 = e.data2;
        ev.port = 0;
        ev.sampleOffset = eventOffset(e.timeMs, blockMs, n);
        // A nonzero outPort sends the event out instead of to an instrument, even when midiOut is
        // null and it is dropped. Only the low four bits are kept, so 0x12 becomes port 2.
        if (e.outPort != 0) {
            ev.port = static_cast<uint8_t>(e.outPort & 0x0F);
            // The list is the ReWire device's: it is filled only up to the
            // room it was given, so the audio thread never allocates.
            if (midiOut && midiOut->size() < midiOut->capacity())
                midiOut->push_back(ev);
            continue;
        }
        SlotRender* unit = renderEntryOf(e.slot);
        // A full list drops the event, since growing it would allocate on the audio thread.
        if (unit != nullptr && unit->midi->size() < unit->midi->capacity())
            unit->midi->push_back(ev);
    }
}

// The binary search needs _renderList sorted by ascending slot. The result points into that list,
// so it is valid only until the list is rebuilt.
GraphManager::SlotRender* GraphManager::renderEntryOf(int slot)
{
    auto found = std::lower_bound(_renderList.begin(), _renderList.end(), slot,
                                  [](const SlotRender& unit, int number) { return unit.slot < number; });
    return found != _renderList.end() && found->slot == slot ? &*found : nullptr;
}

void GraphManager::renderInstruments(float** out, unsigned n, double loadScale, uint64_t& tick)
{
    for (SlotRender& unit : _renderList) {
        if (*unit.worker >= 0)
            continue;
        // The previous unit's end reading is this unit's start, so one clock reading per unit is
        // enough.
        const uint64_t t = tick;
        unit.instrument->setSyncInfo(&_syncInfo, _samplePos);
        unit.instrument->processMIDIStereoReplacing(*unit.midi, nullptr, _scratch.pair(), n);
        // Emptied once the instrument has read it, or the next block would play the same events
        // again.
        unit.midi->clear();
        const bool comp = _delayCompensation;
        if (comp)
            unit.preDelay->processStereo(_scratch.pair(), _scratch.pair(), n, false);
        if (addsStripStraightIntoMix(unit)) {
            // The strip adds into out in the pass that pans it; the sends,
            // steady at 0, would add nothing.
            unit.insert->processStereo(&_syncInfo, _samplePos, _scratch.pair(), out, n, true);
        } else {
            unit.insert->processStereo(&_syncInfo, _samplePos, _scratch.pair(), _scratch.pair(), n, false);
            if (comp)
                unit.postDelay->processStereo(_scratch.pair(), _scratch.pair(), n, false);
            stereoAccum(out, _scratch.pair(), n);
            for (size_t k = 0; k < unit.sends.size(); ++k) {
                // The sends read the signal after the strip and its delay. A send that added
                // something marks its buffer as touched, so the bus strip runs in full, and as not
                // clean, so the next block clears it.
                if (unit.sends[k]->addStereo(_scratch.pair(), _sendBuffers[k].pair(), n)) {
                    _sendBuffers[k].touched = true;
                    _sendBuffers[k].clean = false;
                }
            }
        }
        tick = getCPUTick();
        unit.load->load = static_cast<float>((tick - t) * loadScale);
        unit.load->measured = true;
    }
}

// The direct path never writes the strip's result back to the scratch buffer, so it is allowed
// only when nothing needs it afterwards: no active post delay and no send that would add signal.
bool GraphManager::addsStripStraightIntoMix(SlotRender& unit)
{
    if (!unit.insert->addsAsCheaplyAsItWrites() || (_delayCompensation && !unit.postDelay->passesThrough()))
        return false;
    for (const auto& send : unit.sends)
        if (!send->addsNothing())
            return false;
    return true;
}

// Returns true when a +0 add into out was put off; the caller must then settle it. This happens
// only with delay compensation on.
bool GraphManager::renderSendBuses(float** out, unsigned n, double loadScale, uint64_t& tick)
{
    bool zerosPending = false;
    for (BusRender& unit : _busRenderList) {
        if (*unit.worker >= 0)
            continue;
        const uint64_t t = tick;
        StereoBlock& block = _sendBuffers[unit.index];
        float** bus = block.pair();
        if (_delayCompensation) {
            // A bus nothing was sent into that its strip leaves +0 adds only
            // +0 into out: that add is left to the next one into out.
            bool zeros = false;
            if (block.touched)
                unit.strip->processStereo(&_syncInfo, _samplePos, bus, bus, n, false);
            else
                zeros = unit.strip->processSilentBuffer(&_syncInfo, _samplePos, bus, n);
            block.clean = zeros;
            // Even for a silent bus, a delay that does not pass through has to run, since it may
            // still hold earlier samples to give out.
            if (zeros && unit.delay->passesThrough())
                zerosPending = true;
            else
                unit.delay->processStereo(bus, out, n, true);
        } else {
            // This path does not track whether the strip left the buffer at zero, so the next
            // block has to clear it.
            block.clean = false;
            unit.strip->processStereo(&_syncInfo, _samplePos, bus, out, n, true);
        }
        tick = getCPUTick();
        unit.load->load = static_cast<float>((tick - t) * loadScale);
        unit.load->measured = true;
    }
    return zerosPending;
}

// Signal is added to what out already holds, as nothing here clears it first. A block turned away
// by the gate, the lock or process being false leaves out as it was.
void GraphManager::runGraphStereo(float** in, float** out, unsigned n, OVSyncInfo* syncIn, bool process,
                                  OVSyncInfo* syncOut, int* transportReq, std::vector<MIDIEvent>* midiOut)
{
    // Counted before the gate is read, so a render that finds the gate open is already in the
    // count. In the reverse order the gate could close in between while the count still showed
    // nobody inside.
    RenderVisit visit(_rendersInside);
    if (_gateClosed.load() || !_buffersReady.load() || !_dspInfo)
        return;
    const unsigned bufferSize = _dspInfo->_bufferSize;
    if (n > bufferSize)
        n = bufferSize;
    // An empty block would make blockMs zero, which is divided by below, and n - 1 would wrap
    // around.
    if (n == 0)
        return;

    const double blockMs = 1000.0 * n * _dspInfo->_invSampleRate;
    if (syncIn) {
        std::memcpy(&_syncInfo, syncIn, sizeof _syncInfo);
        if (_syncInfo.transportChanged)
            ORV_LOG_I("Transport changed, playing: " << static_cast<int>(static_cast<int8_t>(_syncInfo.playing)));
    }
    if (in && _audioStat)
        _inputStat->processStereo(in, static_cast<int>(n), 1000.0 / blockMs, blockMs);
    std::memset(_hostBufferA.data.get(), 0, 2 * bufferSize * sizeof(float));
    std::memset(_hostBufferB.data.get(), 0, 2 * bufferSize * sizeof(float));
    EngineManager* engine = EngineManager::getInstance();
    // Runs before the lock is tried, so the host is called even for blocks that are not mixed. It
    // gets the address of _syncInfo, which is why syncOut is copied afterwards.
    engine->hostProcess(&_hostMIDI, &_syncInfo, blockMs, static_cast<int>(n), in, _hostBufferA.pair(),
                        _hostBufferB.pair());
    if (transportReq)
        engine->hostTransportRequests(transportReq);
    if (syncOut)
        std::memcpy(syncOut, &_syncInfo, sizeof _syncInfo);

    // The audio thread never waits for an edit; it gives up the mix for this block instead. With
    // the lock but without process, pending ReWire changes are still handed off.
    const bool locked = _graphLock.tryLock();
    if (!process || !locked) {
        if (locked) {
            handOffReWireChannels();
            _graphLock.unlock();
        }
        return;
    }

    // Read once, so the phases started in this block are also finished or abandoned if the setting
    // changes meanwhile.
    const bool mp = _mpEnabled;
    const bool meterOutput = _audioStat.load();
    BlockPeak outputPeaks[2];
    bool outputMeasured = false;
    try {
        routeHostMIDI(n, blockMs, midiOut);

        const uint64_t t0 = getCPUTick();
        const double sampleRate = _dspInfo->_sampleRate;
        for (SlotRender& unit : _renderList)
            unit.load->measured = false;
        _samplePos = _syncInfo.songPos / 1000.0 * sampleRate;
        // A send buffer that kept the +0 of its last clearing needs none.
        for (StereoBlock& bus : _sendBuffers) {
            // The whole buffer is cleared, not just n frames, because a clean flag can carry over
            // to a longer block. With workers on, touched is set in advance, so buses rendered
            // here take the full strip path.
            if (mp || !bus.clean)
                clearStereo(bus.pair(), bufferSize);
            bus.clean = !mp;
            bus.touched = mp;
        }

        if (mp)
            _spreading.startInstrumentPhase(n);
        // Turns ticks into a share of the block's duration. At 48000 Hz, 480 frames and 10,000,000
        // ticks per second it is 0.00001, so 25,000 ticks (2.5 of 10 ms) give a load of 0.25.
        const double loadScale = sampleRate / (static_cast<double>(getCPUTickFrequency()) * n);
        // Without workers the block's start reading also starts the first
        // instrument; the workers' start is no instrument's work.
        uint64_t tick = mp ? getCPUTick() : t0;
        renderInstruments(out, n, loadScale, tick);
        if (mp)
            _spreading.finishInstrumentPhase(out, n);

        // Has to come after the instrument phase is finished and before the send buses, which are
        // added with their own delays.
        if (_delayCompensation)
            _dryDelay->processStereo(out, out, n, false);

        for (BusRender& unit : _busRenderList)
            unit.load->measured = false;
        // The workers' phases are no send bus's work: the bus timing starts
        // afresh after them. Without workers the last instrument's reading
        // starts the first bus.
        if (mp) {
            _spreading.startEffectBusPhase(n);
            tick = getCPUTick();
        }
        const bool zerosPending = renderSendBuses(out, n, loadScale, tick);
        if (mp)
            _spreading.finishEffectBusPhase(out, n);

        float** mixA = _hostBufferA.pair();
        if (_delayCompensation) {
            // The postponed +0 cannot just be dropped: in IEEE arithmetic -0 plus +0 is +0, so it
            // can change the sign of a zero. It is merged into this add, or settled first when the
            // delay has to run.
            if (zerosPending && _hostADelay->passesThrough()) {
                for (int c = 0; c < 2; ++c)
                    addAfterZeroSamples(mixA[c], out[c], n);
            } else {
                if (zerosPending)
                    for (int c = 0; c < 2; ++c)
                        addToZeroSamples(out[c], out[c], n);
                _hostADelay->processStereo(mixA, out, n, true);
            }
        } else {
            stereoAccum(out, mixA, n);
        }

        if (in && _inputMonitoring) {
            if (_delayCompensation)
                _monitorDelay->processStereo(in, out, n, true);
            else
                stereoAccum(out, in, n);
        }

        // Host buffer B goes in after the master strip unless the block is
        // recorded; without a delay it is added, the output measured, in the
        // pass that pans the master strip where the strip can.
        const bool addB = !_fileOutput->isRecording();
        float** mixB = _hostBufferB.pair();
        // Peaks can be taken during the add only if B goes in undelayed. If the master strip
        // returns false, B is still to be added below.
        const bool measureB = addB && meterOutput && (!_delayCompensation || _hostBDelay->passesThrough());
        bool addedB = false;
        if (measureB)
            addedB = _masterStrip->processStereoAndAdd(&_syncInfo, _samplePos, out, mixB, n, outputPeaks);
        else
            _masterStrip->processStereo(&_syncInfo, _samplePos, out, out, n, false);
        outputMeasured = addedB;

        if (addB && !addedB) {
            if (measureB) {
                // Added without a delay, the output is measured for its meter
                // as it is written.
                for (int c = 0; c < 2; ++c)
                    outputPeaks[c] = addSamplesScanned(mixB[c], out[c], n);
                outputMeasured = true;
            } else if (_delayCompensation) {
                _hostBDelay->processStereo(mixB, out, n, true);
            } else {
                stereoAccum(out, mixB, n);
            }
        }
        // Covers the time from MIDI routing to the add of host buffer B; the host callback,
        // recording and metering are outside it.
        _mainCPUUsage = static_cast<float>((getCPUTick() - t0) * loadScale);
        if (mp)
            _spreading.rebalance(_mainCPUUsage);

        handOffReWireChannels();
    } catch (...) {
        // The workers are called off while the lock is still held, so that no edit can start
        // before that.
        if (mp)
            _spreading.abandonBlock();
        _graphLock.unlock();
        throw;
    }
    _graphLock.unlock();

    // Recording and metering work on the finished out and need no graph lock, so edits can already
    // proceed.
    _fileOutput->processStereo(out, nullptr, n, false);
    if (outputMeasured)
        _outputStat->processPeaks(out, outputPeaks, static_cast<int>(n), 1000.0 / blockMs, blockMs);
    else if (meterOutput)
        _outputStat->processStereo(out, static_cast<int>(n), 1000.0 / blockMs, blockMs);
}

} // namespace orvane
