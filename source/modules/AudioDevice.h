#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "context/Context.h"
#include "devices/DeviceManager.h"
#include "modules/Module.h"

namespace orvane {

class Instance;
class Semaphore;

// The module that connects the graph to one hardware device pair (an output
// device and optionally an input device) through one PortAudio stream: the
// stream's callback copies the selected input pair in, renders the graph into
// cleared buffers and copies the output pair back. An exception escaping the
// render silences the device until the next play.
//
// Its own channel counts are _deviceInputs and _deviceOutputs; the module's
// (Module::_numInputs, _numOutputs) are the other way round: the graph feeds
// the device's outputs. Module::_name holds the device's name, which begins
// every log line of the device.
class AudioDevice : public Module, public GUIIdleListener {
public:
    // How long a play waits for the stream's first callback.
    static constexpr uint32_t kStartTimeoutMs = 5000;
    // Stream-opening may change the hardware's rate (see setChangeDeviceSampleRate).
    static bool _bChangeDeviceSampleRate;

    AudioDevice(int inputIndex, int outputIndex, int numInputs, int numOutputs, DeviceIOType type);
    ~AudioDevice() override;

    void initialize() override;
    void setDSPInfo(const DSPInfo* dspInfo) override;
    void guiIdle(double) override {}

    // Host's thread, through the device manager's play and stop requests.
    bool onPlay();
    bool onStop();
    void acquire();
    void release();
    void closeStream();
    bool isPlaying() const { return _playing.load(); }
    Instance* getInstance() const { return _instance; }
    void setCpuUsage();

    // Properties (AudioDeviceProperties.cpp).
    bool getInputLatency(double& ms) const;
    bool getOutputLatency(double& ms) const;
    bool listAvailableSampleRates(std::vector<int>& rates);
    bool listAvailableBufferSizes(std::vector<int>& sizes) const;
    bool setInputStereoPair(unsigned int pair);
    bool setOutputStereoPair(unsigned int pair);
    int getInputStereoPair() const { return int(_inputPair); }
    int getOutputStereoPair() const { return int(_outputPair); }
    int getNumberOfInputs() const { return int(_deviceInputs); }
    int getNumberOfOutputs() const { return int(_deviceOutputs); }
    int getInputDeviceId() const { return _inputDeviceIndex; }
    int getOutputDeviceId() const { return _outputDeviceIndex; }
    int getInputDevicePaId() const { return _inputPaId; }
    int getOutputDevicePaId() const { return _outputPaId; }

    // Any table index: facts of that device.
    static uint32_t getCoreAudioDeviceId(int index);
    static bool getDevicePreferredBufferSize(int index, int& frames);
    static bool getDeviceCurrentSampleRate(int index, int& rate);
    static void setChangeDeviceSampleRate(bool change) { _bChangeDeviceSampleRate = change; }
    // This platform has no device control panel to launch.
    static bool launchControlPanel(void*) { return false; }

    // The device manager's rebuild of its table moved this device's entries
    // (-1: the device is no longer in the table).
    void setDeviceIndexes(int inputIndex, int outputIndex);

    static int paCallback(const void* input, void* output, unsigned long frames,
                          const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                          void* userData);
    static void paSRChangedCallback(int kind, int rate, void* userData);

private:
    int paCallbackInternal(const void* input, void* output, unsigned long frames);
    void renderPiece(const float* const* input, float* const* output, unsigned long offset, unsigned frames);
    void audioError(const char* where, PaError code);
    void freeIOParam(PaStreamParameters& parameters);
    void setIOParams(PaStreamParameters& inputParameters, PaStreamParameters& outputParameters);
    void setSideParams(PaStreamParameters& parameters, int paId, uint32_t channels, uint32_t pair,
                       uint32_t& streamChannels);
    void allocateBuffers();
    void freeBuffers();
    bool readSampleRates(int paId, bool second, std::vector<int>& rates);
    bool readBufferSizes(int paId, bool second, std::vector<int>& sizes) const;
    bool readLatency(int paId, bool input, double& ms) const;
    bool latencyOf(int paId, bool input, double& ms) const;
    bool setStereoPair(unsigned int pair, uint32_t channels, uint32_t& current);

    Instance* _instance = nullptr;
    std::atomic<bool> _playing{false};
    int32_t _inputDeviceIndex;
    int32_t _outputDeviceIndex;
    DeviceIOType _ioType;
    std::atomic<PaStream*> _stream{nullptr};
    PaStreamParameters _inputParameters{};
    PaStreamParameters _outputParameters{};
    int32_t _inputPaId = -1;
    int32_t _outputPaId = -1;
    uint32_t _inputPair = 0;
    uint32_t _outputPair = 0;
    uint32_t _deviceInputs;
    uint32_t _deviceOutputs;
    uint32_t _streamInputChannels;
    uint32_t _streamOutputChannels;
    float** _outputBuffers = nullptr;
    float** _inputBuffers = nullptr;
    uint32_t _outputBufferChannels = 0;
    uint32_t _inputBufferChannels = 0;
    uint32_t _bufferFrames = 0;  // frames per channel the buffer sets hold
    std::atomic<bool> _firstCallback{false};
    std::atomic<bool> _crashed{false};
    Semaphore* _startSemaphore = nullptr;
    bool _reopenStream = false;
    bool _registeredForIdle = false;
};

}  // namespace orvane
