/*
 * Answers a peer's audio blocks by rendering the graph straight into shared memory. onPlay creates
 * the server and waits for the first block; from then on each block enters at process, goes
 * through innerCallback and acceptBuffer to render, and has the channel names published after it.
 * On a format mismatch the block path only leaves a rate and size behind _resetPending, and
 * nonGUIIdle applies them. _serverRunning says that blocks arrive, _playing that they may be
 * rendered, and _crashed keeps rendering off until the next onPlay.
 */
#include "modules/IPCDevice.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/Thread.h"
#include "devices/DeviceManager.h"
#include "graph/GraphManager.h"
#include "ipc/IPCProtocol.h"
#include "ipc/ReWireParams.h"
#include "modules/DSPInfo.h"
#include "platform/clock/Clock.h"

namespace orvane {

using ipc::IPCSharedAudioData;
using ipc::IPCSharedNamesData;

// Shared by every IPCDevice; starting from 0, the first parameters file found with a non-zero time
// counts as changed.
long IPCDevice::LastKnownClientDate = 0;

namespace {

// A render mismatch schedules a reset only to values the engine can run at;
// anything else would be refused or changed and the mismatch would return.
bool usableLink(int32_t sampleRate, int32_t bufferSize)
{
    // The lower bound is tested before the cast, so a negative size is rejected and not turned
    // into a huge unsigned one.
    return DSPInfo::isAcceptedSampleRate(sampleRate) && bufferSize >= DSPInfo::kMinBufferSize &&
           bufferSize <= DSPInfo::kMaxBufferSize && static_cast<uint32_t>(bufferSize) <= IPCSharedAudioData::kMaxFrames;
}

// Copies a name up to and including its terminator (at most 31 characters).
void copyName(char* to, const char* from)
{
    size_t length = strnlen(from, ReWireChannels::kNameSize - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

}  // namespace

IPCDevice::IPCDevice()
{
    ORV_LOG_I("sizeof shared:" << sizeof(IPCSharedAudioData));
    _semaphore = new Semaphore("IPCDevice", 0, 1);
    _paramsFilePath = ipc::paramsFilePath();
    // Room for every event the block can carry: the graph fills the list only
    // up to its capacity, so the render never allocates.
    _midiOut.reserve(IPCSharedAudioData::kMaxMIDIOutEvents);
}

IPCDevice::~IPCDevice()
{
    ORV_LOG_I("IPCDevice::~IPCDevice() in");
    onStop();
    // A server whose thread did not end within the stop waits is joined now.
    delete _server;
    _server = nullptr;
    delete _semaphore;
    if (getContext() != nullptr)
        getContext()->removeNonGUIIdleListener(this);
    ORV_LOG_I("IPCDevice::~IPCDevice() out");
}

void IPCDevice::initialize()
{
    Module::initialize();
    if (getContext() != nullptr)
        getContext()->addNonGUIIdleListener(this);
}

// On a timeout the pointer is kept, so that a later onPlay or onStop can try again. The object is
// deleted only after its thread has ended, because that thread calls back into this device.
bool IPCDevice::retireServer()
{
    if (_server == nullptr)
        return true;
    if (!_server->detachFromClient(kStopWaitMs))
        return false;
    delete _server;
    _server = nullptr;
    return true;
}

bool IPCDevice::onPlay()
{
    _hostClockFrequency = platform::kHostTicksPerSecond;
    if (_serverRunning.load()) {
        ORV_LOG_E("IPCDevice: onPlay and SERVER RUNNING???? &&&&&&&&&&&&&&&&&&&&&&&&&&&&");
        return false;
    }
    if (!retireServer()) {
        ORV_LOG_E("IPCDevice::onPlay() the last server thread is still running");
        return false;
    }
    ORV_LOG_I("IPCDevice has received Play command...");
    // The flags and the semaphore are set up before the server exists, since its first block may
    // arrive as soon as it is attached.
    _crashed.store(false);
    _badBufferLogged = false;
    // Drains a post left from an earlier run: when the stream starts within the first second,
    // onPlay does not wait for the semaphore. A leftover would end the next wait at once.
    while (_semaphore->tryWait()) {
    }
    _firstCallback.store(true);
    ORV_LOG_I("IPCDevice::onPlay() creating server");
    _server = new ipc::Server(this);
    _server->attachToClient();
    _cpuLoad = 0;
    ORV_LOG_I("IPCDevice::onPlay() waiting on stream start");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!_serverRunning.load()) {
        if (!_semaphore->waitTimeout(kStartSemaphoreWaitMs))
            ORV_LOG_E("sem timeout!");
        if (!_serverRunning.load()) {
            ORV_LOG_I("onPlay() waitTimeout!");
            killServer();
        }
        ORV_LOG_I("onPlay() waitdone _serverRunning:" << (_serverRunning.load() ? 1 : 0));
    }
    // Until this store innerCallback returns early, so blocks that arrive during the wait are
    // answered without being rendered. After a failed start _serverRunning is false, and so is the
    // result.
    _playing.store(_serverRunning.load());
    return _playing.load();
}

bool IPCDevice::killServer()
{
    ORV_LOG_I("IPCDevice::killServer() destroying server port");
    ORV_LOG_I("IPCDevice::killServer() waiting on server death");
    // The stop counts as done when the server thread has ended.
    bool stopped = _server == nullptr || _server->detachFromClient(kStopWaitMs);
    if (stopped) {
        // Silenced only now that nothing renders into the block any more.
        if (_server != nullptr && _server->audioData() != nullptr && getContext() != nullptr) {
            auto* data = reinterpret_cast<IPCSharedAudioData*>(_server->audioData());
            uint32_t frames = getContext()->getDSPInfo()->_bufferSize;
            // The channels lie one after the other, frames floats each, so 512 frames clear 1024
            // floats; a size above what the block holds is left alone.
            if (frames <= IPCSharedAudioData::kMaxFrames)
                std::memset(data->audio, 0, 2 * frames * sizeof(float));
        }
        delete _server;
        _server = nullptr;
        ORV_LOG_I("IPCDevice::killServer() stream stopped!");
    } else {
        ORV_LOG_E("stopReq TIMEOUT!!");
    }
    // Cleared even after a timeout: onStop then leaves _playing set, and its next call takes the
    // retireServer branch and waits again.
    _serverRunning.store(false);
    return stopped;
}

bool IPCDevice::onStop()
{
    if (_playing.load()) {
        // The stream ended without a stop, for example through connectionDied, or an earlier
        // killServer timed out; only the leftover server has to go.
        if (!_serverRunning.load()) {
            if (!retireServer()) {
                ORV_LOG_E("stopReq TIMEOUT!!");
                return false;
            }
            _playing.store(false);
            return true;
        }
        if (!killServer())
            return false;
        ORV_LOG_I("IPCDevice has Stopped!");
        _playing.store(false);
        return true;
    }
    if (!_serverRunning.load())
        return true;
    ORV_LOG_E("IPCDevice::onStop() and !_playing????");
    return false;
}

// The names go out even when the block was not rendered, and the answer is true in either case, so
// a refused buffer is not reported to the server as a failure.
bool IPCDevice::process(unsigned char* audioData, void* namesData)
{
    innerCallback(reinterpret_cast<IPCSharedAudioData*>(audioData));
    publishNames(namesData);
    return true;
}

void IPCDevice::publishNames(void* namesData)
{
    auto* names = static_cast<IPCSharedNamesData*>(namesData);
    if (_reWireChannels.changed == 0) {
        names->changed = 0;
        return;
    }
    names->changed = 1;
    std::memcpy(names->channelEnabled, _reWireChannels.channelEnabled, sizeof names->channelEnabled);
    names->busNameChanged = _reWireChannels.busNameChanged;
    std::memcpy(names->channelNameChanged, _reWireChannels.channelNameChanged, sizeof names->channelNameChanged);
    for (unsigned b = 0; b < ReWireChannels::kNumBuses; ++b)
        copyName(names->busName[b], _reWireChannels.busName[b]);
    for (unsigned c = 0; c < ReWireChannels::kNumChannels; ++c)
        copyName(names->channelName[c], _reWireChannels.channelName[c]);
    _reWireChannels.changed = 0;
    _reWireChannels.busNameChanged = 0;
    std::memset(_reWireChannels.channelNameChanged, 0, sizeof _reWireChannels.channelNameChanged);
}

void IPCDevice::setReWireChannelsInfo(ReWireChannels* channels)
{
    std::memcpy(&_reWireChannels, channels, sizeof _reWireChannels);
}

void IPCDevice::initShmPtrs(IPCSharedAudioData* data)
{
    uint32_t frames = getContext()->getDSPInfo()->_bufferSize;
    _outputs[0] = data->audio;
    // The right channel starts a full block after the left, whatever the frame count of one
    // buffer: with a block size of 512 and 100 frames to render, it still begins at float 512.
    _outputs[1] = data->audio + frames;
}

void IPCDevice::logShared(const IPCSharedAudioData* data)
{
    ORV_LOG_I("shared info:");
    ORV_LOG_I("start addr:                 " << static_cast<const void*>(data));
    ORV_LOG_I("data->maxbufferSize        " << data->maxbufferSize);
    ORV_LOG_I("data->sampleRate      " << data->sampleRate);
    ORV_LOG_I("data->midiStreamInNumEvents " << data->midiStreamInNumEvents);
    ORV_LOG_I("data->midiStreamOutNumEvents" << data->midiStreamOutNumEvents);
}

void IPCDevice::connectionDied()
{
    ORV_LOG_I("IPCDevice::connectionDied");
    _serverRunning.store(false);
    // The pointers led into the shared block. Only a first callback sets them again, and onPlay is
    // what arms it.
    _outputs[0] = nullptr;
    _outputs[1] = nullptr;
}

// The peer's fields are read once: it could rewrite them between a check and
// their use.
bool IPCDevice::acceptBuffer(IPCSharedAudioData* data, unsigned& frames)
{
    const DSPInfo* dsp = getContext()->getDSPInfo();
    const int32_t size = data->maxbufferSize, rate = data->sampleRate, numFrames = data->numFrames;
    if (size != static_cast<int32_t>(dsp->_bufferSize) || rate != dsp->_sampleRateInt) {
        ORV_LOG_E("dsp mismatch!! client: " << size << "," << rate << " server: " << dsp->_bufferSize << ","
                                            << dsp->_sampleRateInt);
        // Rendering stays off from here until onPlay clears the flag, so a mismatch is logged and
        // scheduled once per run.
        _crashed.store(true);
        if (!usableLink(rate, size)) {
            ORV_LOG_E("IPCDevice: the peer's " << rate << " Hz and " << size << " frames cannot be used, no reset");
        } else if (static_cast<uint32_t>(rate) == _mismatchResetRate &&
                   static_cast<uint32_t>(size) == _mismatchResetSize) {
            ORV_LOG_E("IPCDevice: the reset to " << rate << " Hz and " << size << " frames did not take, no reset");
        } else {
            // Remembered so that the same mismatch after a restart ends in the branch above: if
            // the peer sends 48000 and 256 again while the engine still runs at 44100 and 512, no
            // second reset is asked for.
            _mismatchResetRate = static_cast<uint32_t>(rate);
            _mismatchResetSize = static_cast<uint32_t>(size);
            _pendingBufferSize.store(static_cast<uint32_t>(size), std::memory_order_relaxed);
            _pendingSampleRate.store(static_cast<uint32_t>(rate), std::memory_order_relaxed);
            // The release store publishes the two values above; nonGUIIdle reads them only after
            // its acquire load sees the flag.
            _resetPending.store(true, std::memory_order_release);
        }
        return false;
    }
    // A matching buffer shows that the formats agree, so a later mismatch with the same values may
    // ask for a reset again.
    _mismatchResetRate = 0;
    _mismatchResetSize = 0;
    if (numFrames < 1 || numFrames > size) {
        if (!_badBufferLogged) {
            _badBufferLogged = true;
            ORV_LOG_E("IPCDevice: buffer of " << numFrames << " frames out of range 1.." << size
                                              << ", answered without rendering");
        }
        // size equals the engine's block size here, so both channels are silenced in full. Without
        // the zero count below, the previous block's MIDI events would still stand in the answer.
        std::memset(data->audio, 0, 2 * static_cast<size_t>(size) * sizeof(float));
        data->midiStreamOutNumEvents = 0;
        return false;
    }
    frames = static_cast<unsigned>(numFrames);
    return true;
}

void IPCDevice::innerCallback(IPCSharedAudioData* data)
{
    if (_firstCallback.load()) {
        ORV_LOG_I("IPCDevice in its first callback");
        logShared(data);
        initShmPtrs(data);
        ORV_LOG_I("out" << 0 << " " << static_cast<const void*>(_outputs[0]));
        ORV_LOG_I("out" << 1 << " " << static_cast<const void*>(_outputs[1]));
        // Set before the post, because onPlay checks this flag again once the semaphore wakes it.
        _serverRunning.store(true);
        _semaphore->post();
        _firstCallback.store(false);
    }
    _serverRunning.store(true);
    if (!_playing.load() || _crashed.load())
        return;
    unsigned frames = 0;
    if (!acceptBuffer(data, frames))
        return;
    // No standard or unknown exception from the render may unwind into the server's thread. The
    // crashed flag then turns later blocks away until the next onPlay.
    try {
        render(data, frames);
    } catch (const std::exception& e) {
        if (!_crashed.exchange(true))
            ORV_LOG_E("std::exception(" << e.what() << ") in audio thread setting crashed flag");
        ORV_LOG_E("std::exception in slave audio thread:" << e.what());
    } catch (...) {
        if (!_crashed.exchange(true))
            ORV_LOG_E("unknown exception in audio thread setting crashed flag");
        ORV_LOG_E("Unknown exception in slave audio thread!!!");
    }
}

void IPCDevice::render(IPCSharedAudioData* data, unsigned frames)
{
    const Context* context = getContext();
    const double sampleRate = context->getDSPInfo()->_sampleRate;
    const uint64_t t0 = platform::monotonicNanoseconds();
    DeviceManager* devices = DeviceManager::getInstance();
    if (!devices->isPlaying(context, false)) {
        ORV_LOG_E("IPC Device callback after stop!!!");
        return;
    }
    devices->preGraph(context);
    _midiOut.clear();
    std::memset(_outputs[0], 0, frames * sizeof(float));
    std::memset(_outputs[1], 0, frames * sizeof(float));
    const bool process = data->renderFlag != 1;
    data->transportRequests = 0;
    OVSyncInfo syncIn;
    std::memcpy(&syncIn, &data->syncIn, sizeof syncIn);
    OVSyncInfo syncOut{};
    int transport = 0;
    GraphManager::getInstance()->runGraphStereo(nullptr, _outputs, frames, &syncIn, process, &syncOut, &transport,
                                                &_midiOut);
    data->transportRequests = transport;
    std::memcpy(&data->syncOut, &syncOut, sizeof syncOut);
    const size_t count = std::min<size_t>(_midiOut.size(), IPCSharedAudioData::kMaxMIDIOutEvents);
    // The count rises only after an event has been stored, so it never covers one not yet written.
    data->midiStreamOutNumEvents = 0;
    for (size_t i = 0; i < count; ++i) {
        const MIDIEvent& e = _midiOut[i];
        data->midiStreamOutEvents[i] = ipc::IPCMIDIEvent{e.status, e.data1, e.data2, e.port, e.sampleOffset};
        data->midiStreamOutNumEvents = static_cast<int32_t>(i + 1);
    }
    devices->postGraph(context, frames);
    const uint64_t t1 = platform::monotonicNanoseconds();
    // A smoothed load: the elapsed time is divided by the block's own duration, and about 5% of
    // that enters the running value. With 0.40 before and a block that took half its duration, the
    // result is 0.38 + 0.025 = 0.405.
    _cpuLoad = 0.95 * _cpuLoad +
               0.04999000000000009 * (sampleRate / (frames * _hostClockFrequency)) * static_cast<double>(t1 - t0);
    devices->setCpuUsage(context, static_cast<float>(_cpuLoad));
}

void IPCDevice::nonGUIIdle()
{
    const Context* context = getContext();
    // A peer that went away while playing stops the audio, as a removed device does.
    if (_playing.load() && _server != nullptr && _server->peerGone()) {
        ORV_LOG_I("IPCDevice::idle the peer is gone, audio stops");
        // A server thread that did not end still renders: the graph is not stopped under it,
        // and the next idle tries again.
        if (DeviceManager::getInstance()->playStopReq(context, false)) {
            GraphManager::getInstance()->stop();
            if (EngineManager* engine = EngineManager::peekInstance())
                engine->audioStopped();
        }
    }
    long modified = 0;
    bool fileChanged = false;
    if (ipc::paramFileExists(_paramsFilePath, modified) && modified != LastKnownClientDate) {
        ORV_LOG_I("IPCDevice::idle params file changed");
        // A value the file cannot give keeps the one in use.
        const DSPInfo* dsp = context->getDSPInfo();
        int rate = dsp->_sampleRateInt, size = static_cast<int>(dsp->_bufferSize);
        ipc::readParamsFile(_paramsFilePath, rate, size);
        if (size != static_cast<int>(dsp->_bufferSize) || rate != dsp->_sampleRateInt) {
            ORV_LOG_I("IPCDevice::idle params changes: " << rate << ", " << size);
            _pendingSampleRate.store(static_cast<uint32_t>(rate), std::memory_order_relaxed);
            _pendingBufferSize.store(static_cast<uint32_t>(size), std::memory_order_relaxed);
            _resetPending.store(true, std::memory_order_release);
        }
        // Stored even when the values equal those in use, so one modification is handled once.
        LastKnownClientDate = modified;
        fileChanged = true;
    }
    // True by default: a file change that alters no value needs no reset but still restarts a
    // playing stream below.
    bool reset = true;
    if (_resetPending.load(std::memory_order_acquire)) {
        const uint32_t rate = _pendingSampleRate.load(std::memory_order_relaxed);
        const uint32_t size = _pendingBufferSize.load(std::memory_order_relaxed);
        // Lowered before the call, so that a request raised while resetDSPInfo runs is kept for
        // the next idle.
        _resetPending.store(false);
        reset = EngineManager::getInstance()->resetDSPInfo(rate, size);
    }
    // A reset that could not stop playback leaves a block running: no restart waits for it again.
    if (fileChanged && reset) {
        ORV_LOG_I("IPCDevice::idle reset detected!");
        if (_playing.load()) {
            onStop();
            onPlay();
            ORV_LOG_I("IPCDevice::idle reset done!");
        }
    }
}

}  // namespace orvane
