#pragma once

#include <cstdint>
#include <string>

namespace orvane::example {

// The engine records whole blocks; the host wants the frames it asked for. Cuts the sound file
// at path after its first frames frames; a file that holds no more is left as it is. False with
// the reason in error when the file cannot be opened or cut.
bool trimSoundFile(const std::string& path, int64_t frames, std::string& error);

// The frames the sound file at path holds; -1 when it cannot be read.
int64_t soundFileFrames(const std::string& path);

// Whether the file system holding path has next to no room left (less than a MiB).
bool fileSystemIsFull(const std::string& path);

// The peak of each of the first two channels of a sound file; false when it cannot be read.
bool soundFilePeak(const std::string& path, float peak[2]);

}  // namespace orvane::example
