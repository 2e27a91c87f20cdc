/*
 * Examines and shortens a finished recording on disk. The sound file functions each open the file
 * through libsndfile for themselves and close it before returning, so they share no state and can
 * be called in any order once the recorder has let go of the file.
 */
#include "RecordedFile.h"

#include <sndfile.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace orvane::example {

bool trimSoundFile(const std::string& path, int64_t frames, std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_RDWR, &info);
    if (file == nullptr) {
        error = "cannot open " + path + " to cut it: " + sf_strerror(nullptr);
        return false;
    }
    sf_count_t length = frames;
    // libsndfile answers 0 when it cut the file; the header follows at sf_close.
    const bool cut = info.frames <= frames || sf_command(file, SFC_FILE_TRUNCATE, &length, sizeof length) == 0;
    // The reason is read before sf_close, because sf_strerror needs the handle still open.
    if (!cut)
        error = "cannot cut " + path + " to " + std::to_string(frames) + " frames: " + sf_strerror(file);
    sf_close(file);
    return cut;
}

int64_t soundFileFrames(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return -1;
    sf_close(file);
    return info.frames;
}

bool fileSystemIsFull(const std::string& path)
{
    constexpr unsigned long long kRoom = 1 << 20;
    // Made absolute first, since a bare file name has no parent folder to ask about.
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    struct statvfs space{};
    // With 4096-byte fragments, 255 free ones count as full and 256 do not. A failed statvfs
    // answers false.
    return statvfs(folder.c_str(), &space) == 0 &&
           static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < kRoom;
}

// Values already in peak are only ever raised, so the caller starts them at zero.
bool soundFilePeak(const std::string& path, float peak[2])
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    constexpr sf_count_t kFrames = 4096;
    const int channels = std::max(info.channels, 1);
    // Samples are interleaved: in a stereo file frame 3 has its right sample at index 7. Channels
    // past the second are read but not measured.
    std::vector<float> samples(static_cast<size_t>(kFrames * channels));
    for (sf_count_t read; (read = sf_readf_float(file, samples.data(), kFrames)) > 0;)
        for (sf_count_t i = 0; i < read; ++i)
            for (int channel = 0; channel < std::min(channels, 2); ++channel)
                peak[channel] = std::max(peak[channel], std::fabs(samples[static_cast<size_t>(i * channels + channel)]));
    if (channels == 1)
        peak[1] = peak[0];
    sf_close(file);
    return true;
}

}  // namespace orvane::example
