/*
 * Answers questions about an ALSA device from its PortAudio name: which PCM to open, whether the
 * hardware is still there, and which rates and period sizes it allows. The name is first parsed
 * for a card and device number, and the other answers build on that. Successful range reads are
 * kept in a process-wide cache, which stands in when a PCM is busy.
 */
#include "platform/audio/AlsaDeviceFacts.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/audio/AudioLogRouting.h"

namespace orvane::platform {

namespace {

// "USB Audio (hw:1,0)" gives card 1 and device 0. "(hw:1,0,2)" fails because the character after
// the second number is a comma, not the closing parenthesis. An empty name fails at the search,
// before back() could be called on it.
bool parseHardware(const std::string& deviceName, int& card, int& device)
{
    const size_t open = deviceName.rfind("(hw:");
    if (open == std::string::npos || deviceName.back() != ')')
        return false;
    char tail = 0;
    return std::sscanf(deviceName.c_str() + open, "(hw:%d,%d%c", &card, &device, &tail) == 3 &&
           tail == ')';
}

std::mutex cacheLock;
// Keyed by PCM name and direction (true for output), as one PCM can have different ranges for
// playback and capture. Guarded by cacheLock.
std::map<std::pair<std::string, bool>, AlsaPcmRanges> rangeCache;

}  // namespace

std::string alsaPcmName(const std::string& deviceName)
{
    int card = 0;
    int device = 0;
    if (parseHardware(deviceName, card, device))
        return "hw:" + std::to_string(card) + "," + std::to_string(device);
    return deviceName;
}

bool alsaDevicePresent(const std::string& deviceName)
{
    int card = 0;
    int device = 0;
    if (!parseHardware(deviceName, card, device))
        return true;
    routeAudioLibraryMessagesToLog();
    snd_ctl_t* control = nullptr;
    const std::string cardName = "hw:" + std::to_string(card);
    if (snd_ctl_open(&control, cardName.c_str(), SND_CTL_NONBLOCK) < 0)
        return false;
    bool present = false;
    snd_pcm_info_t* info = nullptr;
    snd_pcm_info_malloc(&info);
    // One direction is enough: a capture-only device fails the playback query and still counts as
    // present.
    for (snd_pcm_stream_t stream : {SND_PCM_STREAM_PLAYBACK, SND_PCM_STREAM_CAPTURE}) {
        snd_pcm_info_set_device(info, unsigned(device));
        snd_pcm_info_set_subdevice(info, 0);
        snd_pcm_info_set_stream(info, stream);
        if (snd_ctl_pcm_info(control, info) >= 0)
            present = true;
    }
    snd_pcm_info_free(info);
    snd_ctl_close(control);
    return present;
}

bool alsaPcmRanges(const std::string& deviceName, bool output, AlsaPcmRanges& ranges)
{
    routeAudioLibraryMessagesToLog();
    const std::string pcmName = alsaPcmName(deviceName);
    const auto cacheKey = std::make_pair(pcmName, output);
    snd_pcm_t* pcm = nullptr;
    const int opened = snd_pcm_open(&pcm, pcmName.c_str(),
                                    output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                                    SND_PCM_NONBLOCK);
    if (opened < 0) {
        std::lock_guard<std::mutex> guard(cacheLock);
        auto cached = rangeCache.find(cacheKey);
        // Just -EBUSY may use the cache. Other errors, such as a removed card, give false even
        // when older ranges are stored, and so does a busy PCM that has not been read before.
        if (opened != -EBUSY || cached == rangeCache.end())
            return false;
        ranges = cached->second;
        return true;
    }
    snd_pcm_hw_params_t* parameters = nullptr;
    snd_pcm_hw_params_malloc(&parameters);
    // Loads the full range of configurations the PCM supports; nothing is applied to the device.
    bool read = snd_pcm_hw_params_any(pcm, parameters) >= 0;
    unsigned minRate = 0;
    unsigned maxRate = 0;
    snd_pcm_uframes_t minPeriod = 0;
    snd_pcm_uframes_t maxPeriod = 0;
    int direction = 0;
    read = read && snd_pcm_hw_params_get_rate_min(parameters, &minRate, &direction) >= 0 &&
           snd_pcm_hw_params_get_rate_max(parameters, &maxRate, &direction) >= 0 &&
           snd_pcm_hw_params_get_period_size_min(parameters, &minPeriod, &direction) >= 0 &&
           snd_pcm_hw_params_get_period_size_max(parameters, &maxPeriod, &direction) >= 0;
    snd_pcm_hw_params_free(parameters);
    snd_pcm_close(pcm);
    if (!read)
        return false;
    // Written after all four reads succeeded, so a failed call leaves the caller's ranges as they
    // were.
    ranges.minRate = minRate;
    ranges.maxRate = maxRate;
    ranges.minPeriod = double(minPeriod);
    ranges.maxPeriod = double(maxPeriod);
    std::lock_guard<std::mutex> guard(cacheLock);
    rangeCache[cacheKey] = ranges;
    return true;
}

}  // namespace orvane::platform
