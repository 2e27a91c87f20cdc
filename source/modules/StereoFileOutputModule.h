#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/Module.h"

namespace orvane {

class StreamedAudioFileWrite;

// The graph's recording tap: records every block of the master output to the
// file the host set. The host's thread sets, starts and stops; the render
// thread records. A recording stopped (or the module deleted) while the render
// is inside a block waits for that block, so no sample reaches a closed file.
class StereoFileOutputModule : public Module {
public:
    StereoFileOutputModule();
    ~StereoFileOutputModule() override;

    void initialize() override;
    void setDSPInfo(const DSPInfo* dspInfo) override;
    // Records in (clamped, interleaved); out and accumulate are not used.
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;

    // Creates the stereo file at the engine's sample rate; fails (with a last
    // error) while recording, with a file already set, for bits other than 16,
    // 24 or 32, and when the file cannot be created.
    bool setRecordingFile(const std::string& path, int fileType, int waveExtensible, int bits);
    bool startRecording();
    // Stops and closes the file: at once offline, else through the streamer,
    // waiting (at most a few seconds) for it to finish the file. False, with a
    // last error naming the file and the reason, when a write or the close
    // failed; the recording is stopped and the file forgotten all the same.
    bool stopRecording();
    bool isRecording() const { return _recording.load(std::memory_order_acquire); }
    // Whole seconds recorded and the file's size in KB (re-read once per new
    // second; 0 without a file); returns the size.
    unsigned long long getRecordingInfo(unsigned long long& sizeKB, unsigned long long& seconds);

private:
    void allocateBuffer();
    // Hands the file to the streamer once no block is being recorded into it.
    void closeFile();

    std::vector<float> _interleaveBuffer;
    StreamedAudioFileWrite* _file;
    std::atomic<bool> _recording;
    std::atomic<uint64_t> _framesRecorded;
    uint64_t _lastSeconds;
    uint64_t _lastSizeKB;
    // True while the render thread is inside processStereo.
    std::atomic<bool> _inBlock;
    // Chosen at start for the file's whole life: written at once (offline)
    // or through the streamer.
    bool _synchronous;
};

}  // namespace orvane
