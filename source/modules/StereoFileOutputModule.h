#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/Module.h"

namespace orvane {

class StreamedAudioFileWrite;

// The graph's recording tap: records every block of the master output to the
// file the host set. A recording stopped (or the module deleted) while the
// render is inside a block waits for that block, so no sample reaches a closed
// file. A file's header always states the rate its samples were rendered at:
// a rate change gives a file set and not yet recording the new rate, and ends
// a recording at the change (the host's own opcodes refuse such a change
// before it gets here).
//
// Threads:
// - the host's thread sets, starts and stops, and changes the DSP information
//   while no render is inside the graph;
// - the render thread records, in processStereo.
class StereoFileOutputModule : public Module {
public:
    StereoFileOutputModule();
    ~StereoFileOutputModule() override;

    void initialize() override;
    // Another sample rate makes the set file anew at that rate when it is not
    // recording yet (it holds no samples), else ends its recording there.
    void setDSPInfo(const DSPInfo* dspInfo) override;
    // Records in (clamped, interleaved); out and accumulate are not used.
    void processStereo(float** in, float** out, unsigned int frames, bool accumulate) override;

    // Creates the stereo file at the engine's sample rate; fails (with a last
    // error) while recording, with a file already set, for bits other than 16,
    // 24 or 32, and when the file cannot be created.
    bool setRecordingFile(const std::string& path, int fileType, int waveExtensible, int bits);
    // Fails with "No file set", or with why the file set earlier is gone (a
    // rate change ended its recording, or it could not be made anew).
    bool startRecording();
    // Stops and closes the file: at once offline, else through the streamer,
    // waiting (at most a few seconds) for it to finish the file. False, with a
    // last error naming the file and the reason, when a write or the close
    // failed; the recording is stopped and the file forgotten all the same.
    // Not recording: "Not recording", or why the file set earlier is gone.
    bool stopRecording();
    bool isRecording() const { return _recording.load(std::memory_order_acquire); }
    // Whole seconds recorded and the file's size in KB (re-read once per new
    // second; 0 without a file); returns the size.
    unsigned long long getRecordingInfo(unsigned long long& sizeKB, unsigned long long& seconds);

private:
    // What the host asked for in setRecordingFile, kept to make the file anew.
    struct FileRequest {
        std::string path;
        int fileType = 0;
        int waveExtensible = 0;
        int bits = 0;
    };

    void allocateBuffer();
    // Creates the file at the engine's rate; null, with why, when it cannot be.
    StreamedAudioFileWrite* createFile(std::string& error) const;
    // Hands the file to the streamer once no block is being recorded into it,
    // to be closed at once (synchronous) or on its thread.
    void closeFile(bool synchronous);
    // Stops recording and closes the file, reporting a failed write or close.
    bool finishRecording();
    // The set file follows a change of the engine's rate.
    void followSampleRate();

    std::vector<float> _interleaveBuffer;
    StreamedAudioFileWrite* _file;
    FileRequest _request;
    // Why the file set earlier is no longer set, until the next one is set.
    std::string _fileGone;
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
