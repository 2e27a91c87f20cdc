#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

// A sound file as another program reads it back.
struct SoundFileData {
    bool ok = false;
    std::string type;      // libsndfile: "WAV", "AIFF"; sox: "wav", "aiff", "aifc"
    std::string encoding;  // "pcm16", "pcm24", "float"
    int channels = 0;
    int sampleRate = 0;
    int64_t frames = 0;
    std::vector<int32_t> pcm;   // integer files: values at the file's own width
    std::vector<float> floats;  // float files
};

// The container named by the first twelve bytes: "RIFF/WAVE", "FORM/AIFF", "FORM/AIFC" or "".
std::string headerKind(const std::string& path);

// Reads the whole file with libsndfile; 16- and 24-bit values come back exactly.
SoundFileData readWithSndfile(const std::string& path);

// Reads the whole file with the sox program (soxi for the format). sox keeps
// integers exactly; float samples pass its 32-bit integer stage, so they are
// exact only to about 1e-7.
SoundFileData readWithSox(const std::string& path);

// The whole file as bytes.
std::vector<uint8_t> readFileBytes(const std::string& path);

}  // namespace orvane::test
