/*
 * Builds the graph's fixed parts (send and master strips, delays, buffers, meters and devices),
 * carries start, stop and new DSP settings to its modules, and tears it all down. init comes first
 * and must run on the host's thread, whose id it records. Changes to what a block uses either hold
 * the render out or take the graph lock, and give up through refuseWhileRendering when a block
 * does not end in time. The waiting helpers count renders in _rendersInside and ask _spreading
 * about DSP workers that are still busy.
 */
#include "graph/GraphManager.h"

#include "OrvaneEngineManager.h"
#include "base/AudioStatKeeper.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/WaitUntil.h"
#include "devices/DeviceManager.h"
#include "graph/GraphLock.h"
#include "graph/RenderHold.h"
#include "modules/AudioDevice.h"
#include "modules/DSPInfo.h"
#include "modules/DelayModule.h"
#include "modules/GainModule.h"
#include "modules/IPCDevice.h"
#include "modules/Module.h"
#include "modules/StereoFileOutputModule.h"

#include <chrono>
#include <new>
#include <thread>

namespace orvane {

namespace {

// Returns null instead of throwing when memory runs out, which allocateBuffers turns into
// _buffersReady being false. The trailing parentheses are what zero the samples.
std::unique_ptr<float[]> newZeroed(unsigned floats)
{
    return std::unique_ptr<float[]>(new (std::nothrow) float[floats]());
}

} // namespace

GraphManager::GraphManager() : _graphLock("Graph") {}

// The strip reports to the graph under its own bus id, which is how fxStripLatencyChanged tells
// the groups apart. The deleter carries the graph so that the listener can be taken off before the
// strip is deleted.
ListenedStrip GraphManager::newStrip(int busId)
{
    ListenedStrip strip(new FXStrip(_numPositions, _context, _dspInfo, busId), ListenedStrip::deleter_type{this});
    strip->addFXStripLatencyChangeListener(this, busId);
    return strip;
}

std::unique_ptr<StereoDelayModule> GraphManager::newDelay()
{
    auto delay = std::make_unique<StereoDelayModule>();
    delay->init(_context, _dspInfo);
    return delay;
}

std::unique_ptr<StereoGainModule> GraphManager::newGain()
{
    auto gain = std::make_unique<StereoGainModule>();
    gain->init(_context, _dspInfo);
    return gain;
}

// Does not throw when a sample buffer cannot be had: it carries on, and _buffersReady ends up
// false if even one is missing.
void GraphManager::allocateBuffers(unsigned blockSize)
{
    bool ok = true;
    // Both channels share one allocation: with a block size of 512 it holds 1024 floats and the
    // right channel starts at float 512. The send buffers below use a separate allocation for each
    // channel instead.
    auto block = [&](StereoBlock& b) {
        b.data = newZeroed(2 * blockSize);
        b.ch[0] = b.data.get();
        // No offset is added to a null pointer, so a failed allocation leaves both channels null.
        b.ch[1] = b.data ? b.data.get() + blockSize : nullptr;
        ok = ok && b.data;
    };
    block(_scratch);
    _sendBuffers.clear();
    _sendBuffers.resize(static_cast<size_t>(_numBuses));
    for (StereoBlock& b : _sendBuffers) {
        b.data = newZeroed(blockSize);
        b.right = newZeroed(blockSize);
        b.ch[0] = b.data.get();
        b.ch[1] = b.right.get();
        ok = ok && b.ch[0] && b.ch[1];
    }
    _sendBufferSize = static_cast<int>(blockSize);
    block(_hostBufferA);
    block(_hostBufferB);
    // Set last, once all buffers have been tried, so it is true only when the whole set is there.
    _buffersReady = ok;
    if (!ok)
        ORV_LOG_E("GraphManager could not allocate its buffers for block size " << blockSize);
}

// The flag drops before the memory goes, so that it never says ready for buffers already freed. No
// render may be inside at this point.
void GraphManager::releaseBuffers()
{
    _buffersReady = false;
    for (StereoBlock* b : {&_scratch, &_hostBufferA, &_hostBufferB})
        *b = StereoBlock();
    _sendBuffers.clear();
}

// ctx may be null, in which case there are no idle ticks; dsp must not be, since its buffer size
// is read. The context, settings and position count are stored first because newStrip and newDelay
// use them.
void GraphManager::init(int numBuses, int positions, const Context* ctx, const DSPInfo* dsp, bool mp)
{
    _context = ctx;
    // A negative count becomes 0, so the conversions to size_t further on cannot turn it into a
    // huge size.
    _numBuses = numBuses > 0 ? numBuses : 0;
    _numPositions = positions;
    _dspInfo = dsp;
    _hostThread = std::this_thread::get_id();

    for (int k = 0; k < _numBuses; ++k) {
        _sendStrips.push_back(newStrip(kSendBusBase + k));
        _sendDelays.push_back(newDelay());
    }
    _sendBusLoads.assign(static_cast<size_t>(_numBuses), UnitLoad());
    _masterStrip = newStrip(kMasterBusId);

    allocateBuffers(dsp->_bufferSize);

    _hostADelay = newDelay();
    _hostBDelay = newDelay();
    _monitorDelay = newDelay();
    _dryDelay = newDelay();

    _fileOutput = std::make_unique<StereoFileOutputModule>();
    _fileOutput->init(ctx, dsp);

    _inputStat = std::make_unique<StereoAudioStatKeeper>();
    _outputStat = std::make_unique<StereoAudioStatKeeper>();

    if (ctx) {
        ctx->addNonGUIIdleListener(this);
        // Remembered so that the destructor unregisters only if there was a registration, and
        // never touches a null context.
        _idleRegistered = true;
    }
    // There are no instruments yet, but the send buses already need their entries in the render
    // list.
    rebuildRenderLists();

    // In ReWire mode audio goes through the IPC device and mp is ignored; worker threads are
    // started only outside that mode.
    if (EngineManager::getInstance()->isReWireMode()) {
        _ipcDevice = std::make_unique<IPCDevice>();
        _ipcDevice->setContext(ctx);
        _ipcDevice->init(ctx, dsp);
        DeviceManager::getInstance()->setIPCDevice(ctx, _ipcDevice.get());
    } else if (mp) {
        enableMPThreads(true, 0);
    }
}

void GraphManager::releaseDevices()
{
    _audioDevice.reset();
    _ipcDevice.reset();
}

// The members go by their own types: modules and strips stop reporting to the
// graph before they are deleted. The engine deletes the graph only once no block
// renders and no DSP worker is inside a unit (waitForBlockEnd), so the switch-off
// below finds every worker back.
GraphManager::~GraphManager()
{
    if (_mpEnabled)
        enableMPThreads(false, 0);
    if (_idleRegistered)
        _context->removeNonGUIIdleListener(this);
    releaseDevices();
}

// Returns false with nothing changed if the render cannot be held out in time. Otherwise the new
// settings reach the modules, strips and delays, and the buffers are made again for the new block
// size.
bool GraphManager::setDSPInfo(const DSPInfo* dsp)
{
    // The buffers are replaced below: keep every render out meanwhile.
    RenderHold hold(*this);
    if (!hold.held())
        return refuseWhileRendering("setDSPInfo");
    _dspInfo = dsp;
    _instrumentLatency = _busLatency = _graphLatency = 0;
    _instrumentTail = _busTail = _graphTail = 0;

    if (_audioDevice)
        _audioDevice->setDSPInfo(dsp);
    for (auto& [number, slot] : _slots) {
        slot.instrument->setDSPInfo(dsp);
        slot.preDelay->setDSPInfo(dsp);
        slot.postDelay->setDSPInfo(dsp);
        for (auto& gain : slot.sendGains)
            gain->setDSPInfo(dsp);
    }
    for (auto& [number, strip] : _insertStrips)
        strip->setDSPInfo(dsp);
    for (auto& strip : _sendStrips)
        strip->setDSPInfo(dsp);
    for (auto& delay : _sendDelays)
        delay->setDSPInfo(dsp);
    if (_masterStrip)
        _masterStrip->setDSPInfo(dsp);
    if (_dryDelay)
        _dryDelay->setDSPInfo(dsp);
    if (_fileOutput)
        _fileOutput->setDSPInfo(dsp);
    // A send strip reports only when its sums change, so the send buses'
    // figures are read back here; the send and dry delays keep their lengths.
    readSendBusFigures();

    // Buffers are replaced only if the scratch buffer was there before. The old set is freed
    // first, so the two sets are never in memory together.
    if (_scratch.data) {
        releaseBuffers();
        allocateBuffers(dsp->_bufferSize);
    }

    for (StereoDelayModule* delay : {_hostADelay.get(), _hostBDelay.get(), _monitorDelay.get()})
        if (delay)
            delay->setDSPInfo(dsp);
    if (_ipcDevice)
        _ipcDevice->setDSPInfo(dsp);
    _spreading.dspChanged();
    return true;
}

// The meters are reset as well, so peaks from the previous run do not show up in the new one.
void GraphManager::start()
{
    for (auto& [number, slot] : _slots)
        slot.instrument->start();
    for (auto& strip : _sendStrips)
        strip->start();
    for (auto& [number, strip] : _insertStrips)
        strip->start();
    if (_masterStrip)
        _masterStrip->start();
    if (_inputStat)
        _inputStat->reinit();
    if (_outputStat)
        _outputStat->reinit();
}

// The delays are stopped after the instruments and strips that feed them.
void GraphManager::stop()
{
    for (auto& [number, slot] : _slots)
        slot.instrument->stop();
    for (auto& strip : _sendStrips)
        strip->stop();
    for (auto& [number, strip] : _insertStrips)
        strip->stop();
    if (_masterStrip)
        _masterStrip->stop();
    for (auto& [number, slot] : _slots) {
        slot.preDelay->stop();
        slot.postDelay->stop();
    }
    for (auto& delay : _sendDelays)
        delay->stop();
    for (StereoDelayModule* delay : {_dryDelay.get(), _hostADelay.get(), _hostBDelay.get(), _monitorDelay.get()})
        if (delay)
            delay->stop();
}

// Takes ownership of device whatever the result: a refused device is deleted here, so the caller
// must not use it after a false return. Null removes the current device.
bool GraphManager::setAudioDevice(AudioDevice* device)
{
    GraphLock lock(*this);
    // Setting the same device again succeeds even without the lock, as nothing changes. The test
    // must come before the refusal below, which would otherwise delete the device still in use.
    if (device == _audioDevice.get())
        return true;
    if (!lock.locked()) {
        delete device;  // never rendered
        return refuseWhileRendering("setAudioDevice");
    }
    _audioDevice.reset(device);
    return true;
}

// Always returns false, so callers can return it directly. workerInside only selects the log text;
// the host gets the same last error in both cases.
bool GraphManager::refuseWhileRendering(const char* operation, bool workerInside) const
{
    ORV_LOG_E("GraphManager::" << operation
                               << (workerInside ? ", a DSP worker thread is still inside a unit after "
                                                : ", an audio block has not ended after ")
                               << kBlockEndWaitMs << " ms: nothing changes");
    EngineManager::getInstance()->setLastError("An audio block has not ended: the graph cannot change now");
    return false;
}

namespace {

std::chrono::steady_clock::time_point deadlineIn(uint32_t ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

// Waits for the renders alone; a DSP worker may still be inside a unit when this returns true.
// waitForBlockEnd covers both.
bool GraphManager::waitForRenderIdle(uint32_t ms) const
{
    return waitUntil(deadlineIn(ms), [&] { return _rendersInside.load() == 0; });
}

bool GraphManager::lateWorkersGoneBy(std::chrono::steady_clock::time_point deadline)
{
    return waitUntil(deadline, [&] { return _spreading.lateWorkersGone(); });
}

// One deadline serves both waits, so the total stays within ms: with 500 ms, a render that takes
// 300 ms to leave gives the workers the remaining 200.
bool GraphManager::waitForBlockEnd(uint32_t ms)
{
    const auto deadline = deadlineIn(ms);
    return waitUntil(deadline, [&] { return _rendersInside.load() == 0; }) && lateWorkersGoneBy(deadline);
}

// The same two conditions as waitForBlockEnd, but asked once without waiting.
bool GraphManager::blockEnded() const
{
    return _rendersInside.load() == 0 && !_spreading.workerFoundLate();
}

// Call it with the graph lock held. unitOnLateWorker tells whether the unit about to change sits
// on a late worker; if not, there is nothing to wait for, even if other workers are late. The wait
// ends at the lock's own deadline, so time spent getting the lock is not granted a second time.
bool GraphManager::workersOutside(const GraphLock& lock, bool unitOnLateWorker, const char* operation)
{
    if (!unitOnLateWorker || lateWorkersGoneBy(lock.deadline()))
        return true;
    return refuseWhileRendering(operation, true);
}

// Needs init to have run, since the meters are used without a null check. They are reset only when
// switching on, so the last values can still be read after switching off.
void GraphManager::enableAudioStat(bool on)
{
    _audioStat = on;
    if (on) {
        _inputStat->reinit();
        _outputStat->reinit();
    }
    for (auto& [number, strip] : _insertStrips)
        strip->enableAudioStat(on);
    for (auto& strip : _sendStrips)
        strip->enableAudioStat(on);
}

void GraphManager::enableAudioInputMonitoring(bool on)
{
    _inputMonitoring = on;
}

// output picks the meter after the graph, otherwise the one on its input. Before init there is no
// meter, and the call returns false without touching the outputs.
bool GraphManager::getAudioStatForChannel(int channel, bool& clip, float& max, float& hold,
                                          float& lastPeak, bool output)
{
    if (channel != 0 && channel != 1)
        return badChannel("getAudioStatForChannel", channel);
    StereoAudioStatKeeper* meter = output ? _outputStat.get() : _inputStat.get();
    return meter && meter->getStats(channel, clip, max, hold, lastPeak);
}

// Compares addresses, so only the very module that was added is found; -1 means it is in no slot.
int GraphManager::getSlotForInstrument(Module* module) const
{
    for (const auto& [number, slot] : _slots)
        if (slot.instrument.get() == module)
            return number;
    return -1;
}

// Searches the master strip, then the send strips, then the insert strips, and stops at the first
// hit. For an effect on the master strip busId stays -1 while the result is true, so the return
// value decides whether it was found, not busId. After a full miss both outputs are -1.
bool GraphManager::getSlotForEffect(Module* module, int& busId, int& position) const
{
    busId = -1;
    position = -1;
    if (_masterStrip) {
        position = _masterStrip->getSlotForEffect(module);
        if (position != -1)
            return true;
    }
    // The loop condition ends the search as soon as busId is set, which also keeps position from
    // being overwritten by the next strip.
    for (size_t k = 0; k < _sendStrips.size() && busId == -1; ++k) {
        position = _sendStrips[k]->getSlotForEffect(module);
        if (position != -1)
            busId = kSendBusBase + static_cast<int>(k);
    }
    for (auto it = _insertStrips.begin(); it != _insertStrips.end() && busId == -1; ++it) {
        position = it->second->getSlotForEffect(module);
        if (position != -1)
            busId = it->second->getBusId();
    }
    return busId != -1;
}

} // namespace orvane
