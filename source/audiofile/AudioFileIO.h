#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Singleton.h"
#include "base/Thread.h"

namespace orvane {

// Layout of the samples in a recording file.
enum AudioFileIOFormat : uint32_t {
    kAudioFileIOFormatWave = 0,
    kAudioFileIOFormatWaveExtensible = 1,
    kAudioFileIOFormatAIFF = 2,  // AIFF below 32 bits, AIFC (float) at 32
};

// The format of a file as the engine keeps it in memory.
struct AudioFileIOFile {
    uint64_t _numFrames = 0;  // not advanced by writing
    uint32_t _sampleRate = 0;
    uint32_t _numChannels = 0;
    uint32_t _format = kAudioFileIOFormatWave;
    uint32_t _bitsPerSample = 0;
};

enum AudioFileIOOpenMode { AudioFileIOOpenRead = 0, AudioFileIOOpenWrite = 1 };

// Creates WAVE, AIFF and AIFC files through libsndfile and writes their sample
// data. The engine converts the samples itself; libsndfile only keeps the
// container (header and chunk sizes). Handles are opaque open-file records.
class AudioFileIO : public Singleton<AudioFileIO> {
public:
    AudioFileIO();
    ~AudioFileIO() override;

    AudioFileIO(const AudioFileIO&) = delete;
    AudioFileIO& operator=(const AudioFileIO&) = delete;

    bool initialize() { return true; }

    // Creates (or replaces) the file at path. On failure *handle stays null
    // and, when given, reason receives why.
    bool openFile(const std::string& path, AudioFileIOFile& info, AudioFileIOOpenMode mode, void** handle,
                  std::string* reason = nullptr);

    // Converts count interleaved samples to the file's format and appends them.
    // The first write that fails (a full disk, say) is logged once and its
    // reason given; the file takes no more samples after it, so what was
    // written and the header that closing writes stay valid.
    bool writeFloat(void* handle, const float* samples, uint64_t count, std::string* reason = nullptr);

    // Brings the header up to date with the samples written so far.
    bool writeHeader(void* handle);

    // Finishes the header and closes the file; the handle is gone afterwards.
    // False (with the reason, when given) when closing failed.
    bool closeFile(void* handle, std::string* reason = nullptr);

    // Bytes of sample data written: channels x frames written x bytes per sample
    // (frames of a failed write are not counted).
    uint64_t getFileSize(void* handle) const;

private:
    Mutex _filesMutex;
    std::vector<void*> _files;
};

}  // namespace orvane
