/*
 * Runs a sound device through PortAudio and drives the audio graph from the stream's callback.
 * onPlay opens the stream when needed, starts it and waits on a semaphore until the first callback
 * proves that audio is running. Each callback copies the input into the device's own buffers,
 * renders the graph in pieces and copies the result out. The host side and the audio thread share
 * the stream pointer, the buffers and a few flags, so a stream is closed before its buffers are
 * replaced or freed. An exception during rendering sets a crash flag that aborts the stream until
 * the next start.
 */
#include "modules/AudioDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/DSPWorkerThreadPool.h"
#include "base/Thread.h"
#include "context/Instance.h"
#include "devices/RenderTarget.h"
#include "modules/DSPInfo.h"
#include "portaudio/PaAdditions.h"

namespace orvane {

// Shared by all devices. setSideParams turns it into a stream flag, and onPlay compares it with
// the flags of the open stream to notice a change.
bool AudioDevice::_bChangeDeviceSampleRate = true;

namespace {

const std::string kDashes(79, '-');

void setLastError(const std::string& text)
{
    if (EngineManager* engine = EngineManager::peekInstance())
        engine->setLastError(text);
}

// An array of channels pointers into one zero-filled block of channels x frames.
float** allocateBufferSet(uint32_t channels, uint32_t frames)
{
    // Two allocations: the pointer array and one block for all samples. set[0] is the block's
    // start, which freeBufferSet relies on, so channels must be at least 1; the callers pass 2 or
    // more.
    auto** set = new float*[channels];
    float* block = new float[size_t(channels) * frames]();
    for (uint32_t channel = 0; channel < channels; ++channel)
        set[channel] = block + size_t(channel) * frames;
    return set;
}

// Takes the pointer by reference and nulls it, so freeing twice does nothing.
void freeBufferSet(float**& set)
{
    if (set == nullptr)
        return;
    delete[] set[0];
    delete[] set;
    set = nullptr;
}

}  // namespace

AudioDevice::AudioDevice(int inputIndex, int outputIndex, int numInputs, int numOutputs, DeviceIOType type)
    : _inputDeviceIndex(inputIndex),
      _outputDeviceIndex(outputIndex),
      _ioType(type),
      _deviceInputs(uint32_t(std::max(0, numInputs))),
      _deviceOutputs(uint32_t(std::max(0, numOutputs))),
      _streamInputChannels(_deviceInputs),
      _streamOutputChannels(_deviceOutputs)
{
    // The sides cross over: what the device plays enters this module as input, and what it records
    // leaves it as output.
    _numInputs = int32_t(_deviceOutputs);
    _numOutputs = int32_t(_deviceInputs);
    if (DeviceManager* devices = DeviceManager::peekInstance()) {
        AudioDeviceInfo output;
        if (devices->copyAudioDeviceInfo(outputIndex, output)) {
            _name = output.name;
            _outputPaId = output.paOutputId;
        }
        AudioDeviceInfo input;
        // The input device is looked up only if it has channels to offer, so an output-only device
        // leaves _inputPaId alone.
        if (numInputs != 0 && devices->copyAudioDeviceInfo(inputIndex, input))
            _inputPaId = input.paInputId;
    }
    ORV_LOG_I(_name << " inid: " << inputIndex << " outid: " << outputIndex << " ins: " << numInputs
                    << " outs: " << numOutputs << " allocated!");
    ORV_LOG_I(_name << " ctor out");
}

// The order matters: the idle listener goes first, then the stream is stopped and closed, and only
// then are the stream parameters, buffers and semaphore freed, because a running callback uses the
// buffers and the semaphore.
AudioDevice::~AudioDevice()
{
    if (_registeredForIdle && getContext() != nullptr)
        getContext()->removeGUIIdleListener(this);
    if (_playing.load())
        onStop();
    closeStream();
    freeIOParam(_inputParameters);
    freeIOParam(_outputParameters);
    freeBuffers();
    if (DeviceManager* devices = DeviceManager::peekInstance()) {
        devices->releaseAudioDevice(getContext(), _outputDeviceIndex);
        devices->forgetAudioDevice(this);
    }
    delete _startSemaphore;
}

void AudioDevice::initialize()
{
    // Null when the context is not an Instance; the callback tests for that before it pushes an
    // event.
    _instance = const_cast<Instance*>(dynamic_cast<const Instance*>(getContext()));
    ORV_LOG_I(_name << "::initialize in");
    allocateBuffers();
    // Both guards let initialize() run again without a second semaphore or a second registration.
    if (_startSemaphore == nullptr)
        _startSemaphore = new Semaphore("AudioDevice", 0, 1);
    if (getContext() != nullptr && !_registeredForIdle) {
        getContext()->addGUIIdleListener(this);
        _registeredForIdle = true;
    }
    ORV_LOG_I(_name << "::initialize out");
}

// Replaces the buffers to fit the current block size. With no DSP info or a block size of 0 there
// are none afterwards, and the callback then plays silence.
void AudioDevice::allocateBuffers()
{
    freeBuffers();
    if (_dspInfo == nullptr || _dspInfo->_bufferSize == 0)
        return;
    _bufferFrames = _dspInfo->_bufferSize;
    // A mono side still gives the stereo graph a left and a right channel.
    if (_deviceInputs > 0) {
        _inputBufferChannels = std::max<uint32_t>(_deviceInputs, 2);
        _inputBuffers = allocateBufferSet(_inputBufferChannels, _bufferFrames);
    }
    if (_deviceOutputs > 0) {
        _outputBufferChannels = std::max<uint32_t>(_deviceOutputs, 2);
        _outputBuffers = allocateBufferSet(_outputBufferChannels, _bufferFrames);
    }
}

void AudioDevice::freeBuffers()
{
    freeBufferSet(_inputBuffers);
    freeBufferSet(_outputBuffers);
    _inputBufferChannels = _outputBufferChannels = 0;
    _bufferFrames = 0;
}

// The stream is closed before the buffers change because its callback writes into them, and its
// rate and block size were fixed when it was opened. No stream is opened here; the next onPlay
// does that with the parameters prepared below.
void AudioDevice::setDSPInfo(const DSPInfo* dspInfo)
{
    Module::setDSPInfo(dspInfo);
    _reopenStream = true;
    closeStream();
    // Buffers are resized only if they already exist; before initialize() there is nothing to
    // resize.
    if (_inputBuffers != nullptr || _outputBuffers != nullptr)
        allocateBuffers();
    setIOParams(_inputParameters, _outputParameters);
    _reopenStream = false;
}

void AudioDevice::setDeviceIndexes(int inputIndex, int outputIndex)
{
    // A negative index does not replace another negative one: -1 stays when -2 comes in. A valid
    // index can still be replaced by a negative one.
    if (_inputDeviceIndex >= 0 || inputIndex >= 0)
        _inputDeviceIndex = inputIndex;
    _outputDeviceIndex = outputIndex;
}

// The stream info and its channel map are owned by the parameters and were made in setSideParams.
// The cast restores the real type, which delete needs, and the null at the end allows repeated
// calls.
void AudioDevice::freeIOParam(PaStreamParameters& parameters)
{
    auto* info = static_cast<pa::PaMacCoreStreamInfo*>(parameters.hostApiSpecificStreamInfo);
    if (info != nullptr) {
        delete[] info->channelMap;
        delete info;
    }
    parameters.hostApiSpecificStreamInfo = nullptr;
}

// One side: the selected pair of a device with more than two channels goes
// through a channel map; a mono or stereo device is opened as it is.
void AudioDevice::setSideParams(PaStreamParameters& parameters, int paId, uint32_t channels, uint32_t pair,
                                uint32_t& streamChannels)
{
    parameters.device = paId;
    parameters.sampleFormat = paFloat32 | paNonInterleaved;
    parameters.suggestedLatency = _dspInfo != nullptr ? _dspInfo->_bufferDuration : 0.0;
    parameters.channelCount = channels == 1 ? 1 : 2;
    streamChannels = uint32_t(parameters.channelCount);
    // Parameters are set anew for every stream opened, so the info of the previous round is
    // released first.
    freeIOParam(parameters);
    auto* info = new pa::PaMacCoreStreamInfo;
    pa::paSetupMacCoreStreamInfo(info, _bChangeDeviceSampleRate ? pa::paMacCore_ChangeDeviceParameters : 0);
    auto* map = new int32_t[channels];
    if (channels <= 2) {
        for (uint32_t channel = 0; channel < channels; ++channel)
            map[channel] = int32_t(channel);
    } else {
        // A pair that does not fit falls back to the first: with 8 channels, pair 3 needs 8 and
        // fits, pair 4 needs 10 and becomes 0. The 64-bit sum cannot wrap for a large pair.
        if (uint64_t(pair) * 2 + 2 > channels)
            pair = 0;
        // The map has one entry per device channel and -1 marks an unused one. Pair 1 of a
        // 6-channel device gives -1, -1, 0, 1, -1, -1.
        std::fill(map, map + channels, -1);
        map[2 * pair] = 0;
        map[2 * pair + 1] = 1;
        info->flags = pa::paMacCore_UseChannelMapping;
    }
    info->channelMap = map;
    info->channelMapSize = channels;
    parameters.hostApiSpecificStreamInfo = info;
}

// A side without channels is skipped, so its parameters stay as they are.
void AudioDevice::setIOParams(PaStreamParameters& inputParameters, PaStreamParameters& outputParameters)
{
    if (_deviceInputs > 0)
        setSideParams(inputParameters, _inputPaId, _deviceInputs, _inputPair, _streamInputChannels);
    if (_deviceOutputs > 0)
        setSideParams(outputParameters, _outputPaId, _deviceOutputs, _outputPair, _streamOutputChannels);
}

// Does nothing when no stream is open, so callers need not check. The format callback is withdrawn
// first, so it is not registered for a stream that is being closed.
void AudioDevice::closeStream()
{
    PaStream* stream = _stream.load();
    if (stream == nullptr)
        return;
    pa::paMacCore_SetStreamFormatChangedCallback(nullptr, nullptr);
    pa::Pa_CloseStream(stream);
    _stream.store(nullptr);
}

// Returns true only once audio is really running. An open stream is reused unless its settings
// have changed; each failure sets the engine's last error, and a failed start or a timeout also
// closes the stream, so the next attempt opens a fresh one.
bool AudioDevice::onPlay()
{
    ORV_LOG_I(_name << ", has received Play command...");
    if (_dspInfo == nullptr || _startSemaphore == nullptr) {
        ORV_LOG_E(_name << "::onPlay() the device is not initialised");
        setLastError("Audio device not initialised");
        return false;
    }
    if (_stream.load() != nullptr) {
        const auto* info = static_cast<const pa::PaMacCoreStreamInfo*>(_outputParameters.hostApiSpecificStreamInfo);
        const unsigned long flags = info != nullptr ? info->flags : 0;
        // The stream was opened under the other setting of _bChangeDeviceSampleRate, so it has to
        // be opened again for the new one to apply.
        if ((flags == 0 && _bChangeDeviceSampleRate) || (flags == 1 && !_bChangeDeviceSampleRate))
            _reopenStream = true;
    }
    if (_reopenStream && _stream.load() != nullptr)
        closeStream();
    if (_stream.load() == nullptr) {
        setIOParams(_inputParameters, _outputParameters);
        _reopenStream = false;
        // Registered before the open so that a rate change caused by opening is reported too; both
        // failure paths below withdraw it again.
        pa::paMacCore_SetStreamFormatChangedCallback(paSRChangedCallback, this);
        PaStream* stream = nullptr;
        PaError error = paNoError;
        try {
            // The input side is passed only for duplex use and the output side only if the device
            // has outputs; null tells PortAudio that a direction is not used.
            error = pa::Pa_OpenStream(&stream, _ioType == kDeviceIODuplex ? &_inputParameters : nullptr,
                                      _deviceOutputs > 0 ? &_outputParameters : nullptr, _dspInfo->_sampleRate,
                                      _dspInfo->_bufferSize, paDitherOff, paCallback, this);
        } catch (...) {
            ORV_LOG_E(_name << " Unknown Exception calling Pa_OpenStream");
            setLastError("Unknown Exception calling Pa_OpenStream");
            pa::paMacCore_SetStreamFormatChangedCallback(nullptr, nullptr);
            return false;
        }
        if (error != paNoError) {
            audioError("Pa_OpenStream", error);
            pa::paMacCore_SetStreamFormatChangedCallback(nullptr, nullptr);
            return false;
        }
        _stream.store(stream);
    }

    // A post left over from an earlier start (after its wait timed out)
    // must not satisfy this one.
    while (_startSemaphore->tryWait()) {
    }
    // Both flags are set before the start because the first callback may run before Pa_StartStream
    // returns.
    _firstCallback = true;
    _crashed = false;
    const PaError error = pa::Pa_StartStream(_stream.load());
    if (error != paNoError) {
        audioError("Pa_StartStream", error);
        closeStream();
        return false;
    }
    ORV_LOG_I(_name << "::onPlay() Pa_StartStream then waiting on stream start");
    // A successful Pa_StartStream does not yet mean that callbacks arrive, so the wait is for the
    // post made by the first one.
    if (_startSemaphore->waitTimeout(kStartTimeoutMs)) {
        ORV_LOG_I(_name << "::onPlay() stream started!");
        _playing = true;
        ORV_LOG_I(_name << ", has started Playing");
        return true;
    }
    ORV_LOG_E("playReq TIMEOUT!!");
    closeStream();
    setLastError("Stream did not start");
    _playing = false;
    ORV_LOG_E(_name << ", has refused to start Playing");
    return false;
}

// Stops the stream but normally keeps it open, so that the next onPlay can start it again. An
// error from PortAudio is reported, yet the device counts as stopped and the result is true; false
// means only that it was not playing.
bool AudioDevice::onStop()
{
    if (!_playing.load()) {
        ORV_LOG_E(_name << "::onStop() Logic error");
        return false;
    }
    PaStream* stream = _stream.load();
    if (stream == nullptr) {
        ORV_LOG_E(_name << "::onStop() no _stream??");
        _playing = false;
        return true;
    }
    const PaError error = pa::Pa_StopStream(stream);
    if (error != paNoError)
        audioError("Pa_StopStream", error);
    if (error == pa::paStopTimedOut)
        _stream.store(nullptr);  // given up by the layer; the next play opens a new one
    ORV_LOG_I(_name << " has Stopped!");
    _playing = false;
    return true;
}

// Registers the use of the device and joins in at once if its context is already playing.
void AudioDevice::acquire()
{
    DeviceManager* devices = DeviceManager::getInstance();
    devices->acquireAudioDevice(getContext(), _outputDeviceIndex);
    ORV_LOG_I(_name << " is now acquired");
    if (devices->isPlaying(getContext(), false))
        onPlay();
    else
        _playing = false;
}

void AudioDevice::release()
{
    DeviceManager::getInstance()->releaseAudioDevice(getContext(), _outputDeviceIndex);
    ORV_LOG_I(_name << " is now released");
    if (_playing.load())
        onStop();
}

void AudioDevice::setCpuUsage()
{
    PaStream* stream = _stream.load();
    if (stream == nullptr)
        return;
    if (DeviceManager* devices = DeviceManager::peekInstance())
        devices->setCpuUsage(getContext(), float(pa::Pa_GetStreamCpuLoad(stream)));
}

// Writes a PortAudio error to the log and makes it the engine's last error, with the failing call,
// the code and the library's text.
void AudioDevice::audioError(const char* where, PaError code)
{
    ORV_LOG_I(kDashes);
    ORV_LOG_E(_name);
    ORV_LOG_E(where << ": Error number: " << code << " message: " << pa::Pa_GetErrorText(code));
    ORV_LOG_I(kDashes);
    setLastError(std::string("Portaudio error (") + where + ": " + std::to_string(code) +
                 "): " + pa::Pa_GetErrorText(code));
}

// Static entry for PortAudio; userData is the device that onPlay passed to Pa_OpenStream.
int AudioDevice::paCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                            PaStreamCallbackFlags, void* userData)
{
    return static_cast<AudioDevice*>(userData)->paCallbackInternal(input, output, frames);
}

void AudioDevice::paSRChangedCallback(int kind, int rate, void*)
{
    if (EngineManager* engine = EngineManager::peekInstance())
        engine->deviceSampleRateChanged(kind, rate);
}

// One piece of at most _bufferFrames frames, starting offset frames into the
// stream's buffers.
void AudioDevice::renderPiece(const float* const* input, float* const* output, unsigned long offset,
                              unsigned frames)
{
    // The loops run over the stream's channels, not the buffers': an 8-channel device has 8
    // buffers, but its stream carries only the selected 2.
    if (input != nullptr && _inputBuffers != nullptr)
        for (uint32_t channel = 0; channel < _streamInputChannels; ++channel)
            std::memcpy(_inputBuffers[channel], input[channel] + offset, frames * sizeof(float));
    // Cleared for every piece, so channels the graph does not write play silence instead of the
    // previous piece.
    for (uint32_t channel = 0; channel < _outputBufferChannels; ++channel)
        std::memset(_outputBuffers[channel], 0, frames * sizeof(float));
    renderBlock(_inputBuffers, _outputBuffers, frames);
    if (output != nullptr)
        for (uint32_t channel = 0; channel < _streamOutputChannels; ++channel)
            std::memcpy(output[channel] + offset, _outputBuffers[channel], frames * sizeof(float));
}

// One stream callback on the audio thread. The result steers PortAudio: paContinue asks for more,
// paAbort ends the stream.
int AudioDevice::paCallbackInternal(const void* input, void* output, unsigned long frames)
{
    // Done once per start. The flag is cleared before the post, which releases the waiting onPlay.
    if (_firstCallback.load()) {
        ORV_LOG_I(_name << " in its first callback");
        std::srand(unsigned(std::time(nullptr)));
        if (DSPWorkerThreadPool* pool = DSPWorkerThreadPool::peekInstance())
            pool->setThreadPriority();
        _firstCallback = false;
        _startSemaphore->post();
    }
    // After a crash every further callback is refused until onPlay resets the flag.
    if (_crashed.load())
        return paAbort;
    // The stream is non-interleaved, so both pointers are arrays with one sample pointer per
    // channel.
    const auto* const* in = static_cast<const float* const*>(input);
    auto* const* out = static_cast<float* const*>(output);
    // PortAudio's C code calls this method, so no exception may leave it.
    try {
        DeviceManager* devices = DeviceManager::peekInstance();
        if (devices != nullptr)
            devices->preGraph(getContext());
        if (_outputBuffers == nullptr || _bufferFrames == 0) {
            for (uint32_t channel = 0; out != nullptr && channel < _streamOutputChannels; ++channel)
                std::memset(out[channel], 0, frames * sizeof(float));
        } else {
            // The stream delivers the block size it was opened with; should
            // it ever deliver more, the buffers take it in pieces.
            for (unsigned long done = 0; done < frames;) {
                // With 1200 frames and buffers of 512 the pieces are 512, 512 and 176. preGraph
                // and postGraph still run once for the whole callback.
                const unsigned piece = unsigned(std::min<unsigned long>(frames - done, _bufferFrames));
                renderPiece(in, out, done, piece);
                done += piece;
            }
        }
        if (devices != nullptr) {
            devices->postGraph(getContext(), unsigned(frames));
            devices->setCpuUsage(getContext(), float(pa::Pa_GetStreamCpuLoad(_stream.load())));
        }
    } catch (const std::exception& exception) {
        // The exchange makes sure the crash event is pushed once per start.
        if (!_crashed.exchange(true)) {
            if (_instance != nullptr)
                _instance->pushEvent(kEngineEventAudioDeviceCrashed, nullptr);
            ORV_LOG_E(_name << " std::exception(" << exception.what() << ") in audio thread setting crashed flag");
        }
        return paAbort;
    } catch (...) {
        if (!_crashed.exchange(true)) {
            if (_instance != nullptr)
                _instance->pushEvent(kEngineEventAudioDeviceCrashed, nullptr);
        }
        ORV_LOG_E(_name << " Unknown exception in audio thread!!!");
        return paAbort;
    }
    return paContinue;
}

}  // namespace orvane
