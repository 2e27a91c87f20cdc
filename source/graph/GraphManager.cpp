#include "graph/GraphManager.h"

#include "OrvaneEngineManager.h"
#include "base/AudioStatKeeper.h"
#include "base/ConsoleLoggerMacro.h"
#include "devices/DeviceManager.h"
#include "graph/GraphLock.h"
#include "modules/AudioDevice.h"
#include "modules/DSPInfo.h"
#include "modules/DelayModule.h"
#include "modules/GainModule.h"
#include "modules/IPCDevice.h"
#include "modules/Module.h"
#include "modules/StereoFileOutputModule.h"

#include <new>

namespace orvane {

namespace {

float* newZeroed(unsigned floats)
{
    return new (std::nothrow) float[floats]();
}

} // namespace

GraphManager::GraphManager() : _graphLock("Graph") {}

StereoDelayModule* GraphManager::newDelay()
{
    auto* delay = new StereoDelayModule();
    delay->init(_context, _dspInfo);
    return delay;
}

StereoGainModule* GraphManager::newGain()
{
    auto* gain = new StereoGainModule();
    gain->init(_context, _dspInfo);
    return gain;
}

void GraphManager::allocateBuffers(unsigned blockSize)
{
    bool ok = true;
    auto block = [&](StereoBlock& b) {
        b.data = newZeroed(2 * blockSize);
        b.ch[0] = b.data;
        b.ch[1] = b.data ? b.data + blockSize : nullptr;
        ok = ok && b.data;
    };
    block(_scratch);
    _sendBuffers.assign(static_cast<size_t>(_numBuses), StereoBlock());
    for (StereoBlock& b : _sendBuffers) {
        b.ch[0] = newZeroed(blockSize);
        b.ch[1] = newZeroed(blockSize);
        ok = ok && b.ch[0] && b.ch[1];
    }
    _sendBufferSize = static_cast<int>(blockSize);
    block(_hostBufferA);
    block(_hostBufferB);
    _buffersReady = ok;
    if (!ok)
        ORV_LOG_E("GraphManager could not allocate its buffers for block size " << blockSize);
}

void GraphManager::releaseBuffers()
{
    _buffersReady = false;
    for (StereoBlock* b : {&_scratch, &_hostBufferA, &_hostBufferB}) {
        delete[] b->data;
        *b = StereoBlock();
    }
    for (StereoBlock& b : _sendBuffers) {
        delete[] b.ch[0];
        delete[] b.ch[1];
    }
    _sendBuffers.clear();
}

void GraphManager::init(int numBuses, int positions, const Context* ctx, const DSPInfo* dsp, bool mp)
{
    _context = ctx;
    _numBuses = numBuses > 0 ? numBuses : 0;
    _numPositions = positions;
    _dspInfo = dsp;
    _hostThread = std::this_thread::get_id();

    for (int k = 0; k < _numBuses; ++k) {
        auto* strip = new FXStrip(positions, ctx, dsp, kSendBusBase + k);
        _sendStrips.push_back(strip);
        strip->addFXStripLatencyChangeListener(this, kSendBusBase + k);
        _sendDelays[k] = newDelay();
        _effectBusCPUUsage[unitIdentity(strip)] = UnitLoad();
    }
    _masterStrip = new FXStrip(positions, ctx, dsp, kMasterBusId);
    _masterStrip->addFXStripLatencyChangeListener(this, kMasterBusId);

    allocateBuffers(dsp->_bufferSize);

    _hostADelay = newDelay();
    _hostBDelay = newDelay();
    _monitorDelay = newDelay();
    _dryDelay = newDelay();

    _fileOutput = new StereoFileOutputModule();
    _fileOutput->init(ctx, dsp);

    _sendGains.assign(static_cast<size_t>(_numBuses), {});

    _inputStat = new StereoAudioStatKeeper();
    _outputStat = new StereoAudioStatKeeper();

    if (ctx) {
        ctx->addNonGUIIdleListener(this);
        _idleRegistered = true;
    }

    if (EngineManager::getInstance()->isReWireMode()) {
        _ipcDevice = new IPCDevice();
        _ipcDevice->setContext(ctx);
        _ipcDevice->init(ctx, dsp);
        DeviceManager::getInstance()->setIPCDevice(ctx, _ipcDevice);
    } else if (mp) {
        enableMPThreads(true, 0);
    }
}

GraphManager::~GraphManager()
{
    if (_mpEnabled)
        enableMPThreads(false, 0);
    if (_idleRegistered)
        _context->removeNonGUIIdleListener(this);
    // The devices go first: a device still running would render a graph
    // that is being taken apart.
    delete _audioDevice;
    _audioDevice = nullptr;
    delete _ipcDevice;
    _ipcDevice = nullptr;

    // An instrument may still report while it goes: the graph stops listening
    // first, so no notice walks instruments already deleted.
    for (auto& [slot, module] : _instruments) {
        module->removeLatencyChangeListener(this);
        delete module;
    }
    _instruments.clear();
    for (auto& [slot, delay] : _preDelays)
        delete delay;
    _preDelays.clear();
    for (auto& [slot, delay] : _postDelays)
        delete delay;
    _postDelays.clear();
    for (auto& [slot, strip] : _insertStrips) {
        strip->removeFXStripLatencyChangeListener(this);
        delete strip;
    }
    _insertStrips.clear();
    _instrumentMIDI.clear();

    for (size_t k = 0; k < _sendStrips.size(); ++k) {
        _sendStrips[k]->removeFXStripLatencyChangeListener(this);
        delete _sendStrips[k];
        for (auto& [slot, gain] : _sendGains[k])
            delete gain;
        _sendGains[k].clear();
    }
    for (auto& [k, delay] : _sendDelays)
        delete delay;
    _sendDelays.clear();
    _sendStrips.clear();
    _sendGains.clear();

    if (_masterStrip)
        _masterStrip->removeFXStripLatencyChangeListener(this);
    delete _masterStrip;
    delete _dryDelay;
    delete _fileOutput;

    releaseBuffers();

    delete _hostADelay;
    delete _hostBDelay;
    delete _monitorDelay;
    delete _inputStat;
    delete _outputStat;
}

void GraphManager::setDSPInfo(const DSPInfo* dsp)
{
    // The buffers are replaced below: keep every render out meanwhile.
    closeRenderGate();
    _dspInfo = dsp;
    _instrumentLatency = _busLatency = _graphLatency = 0;
    _instrumentTail = _busTail = _graphTail = 0;

    if (_audioDevice)
        _audioDevice->setDSPInfo(dsp);
    for (auto& [slot, module] : _instruments)
        module->setDSPInfo(dsp);
    for (auto& [slot, delay] : _preDelays)
        delay->setDSPInfo(dsp);
    for (auto& [slot, strip] : _insertStrips)
        strip->setDSPInfo(dsp);
    for (auto& [slot, delay] : _postDelays)
        delay->setDSPInfo(dsp);
    for (size_t k = 0; k < _sendStrips.size(); ++k) {
        _sendStrips[k]->setDSPInfo(dsp);
        for (auto& [slot, gain] : _sendGains[k])
            gain->setDSPInfo(dsp);
    }
    for (auto& [k, delay] : _sendDelays)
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

    if (_scratch.data) {
        releaseBuffers();
        allocateBuffers(dsp->_bufferSize);
    }

    for (StereoDelayModule* delay : {_hostADelay, _hostBDelay, _monitorDelay})
        if (delay)
            delay->setDSPInfo(dsp);
    if (_ipcDevice)
        _ipcDevice->setDSPInfo(dsp);
    _spreading.dspChanged();
    openRenderGate();
}

void GraphManager::start()
{
    for (auto& [slot, module] : _instruments)
        module->start();
    for (FXStrip* strip : _sendStrips)
        strip->start();
    for (auto& [slot, strip] : _insertStrips)
        strip->start();
    if (_masterStrip)
        _masterStrip->start();
    if (_inputStat)
        _inputStat->reinit();
    if (_outputStat)
        _outputStat->reinit();
}

void GraphManager::stop()
{
    for (auto& [slot, module] : _instruments)
        module->stop();
    for (FXStrip* strip : _sendStrips)
        strip->stop();
    for (auto& [slot, strip] : _insertStrips)
        strip->stop();
    if (_masterStrip)
        _masterStrip->stop();
    for (auto& [slot, delay] : _preDelays)
        delay->stop();
    for (auto& [slot, delay] : _postDelays)
        delay->stop();
    for (auto& [k, delay] : _sendDelays)
        delay->stop();
    for (StereoDelayModule* delay : {_dryDelay, _hostADelay, _hostBDelay, _monitorDelay})
        if (delay)
            delay->stop();
}

void GraphManager::setAudioDevice(AudioDevice* device)
{
    GraphLock lock(*this);
    if (device == _audioDevice)
        return;
    delete _audioDevice;
    _audioDevice = device;
}

void GraphManager::enableAudioStat(bool on)
{
    _audioStat = on;
    if (on) {
        _inputStat->reinit();
        _outputStat->reinit();
    }
    for (auto& [slot, strip] : _insertStrips)
        strip->enableAudioStat(on);
    for (FXStrip* strip : _sendStrips)
        strip->enableAudioStat(on);
}

void GraphManager::enableAudioInputMonitoring(bool on)
{
    _inputMonitoring = on;
}

bool GraphManager::getAudioStatForChannel(int channel, bool& clip, float& max, float& hold,
                                          float& lastPeak, bool output)
{
    if (channel != 0 && channel != 1) {
        ORV_LOG_E("GraphManager::getAudioStatForChannel bad channel number: " << channel);
        EngineManager::getInstance()->setLastError("Invalid channel number");
        return false;
    }
    StereoAudioStatKeeper* meter = output ? _outputStat : _inputStat;
    return meter && meter->getStats(channel, clip, max, hold, lastPeak);
}

int GraphManager::getSlotForInstrument(Module* module) const
{
    for (const auto& [slot, instrument] : _instruments)
        if (instrument == module)
            return slot;
    return -1;
}

bool GraphManager::getSlotForEffect(Module* module, int& busId, int& position) const
{
    busId = -1;
    position = -1;
    if (_masterStrip) {
        position = _masterStrip->getSlotForEffect(module);
        if (position != -1)
            return true;
    }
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
