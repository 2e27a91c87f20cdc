/*
 * Starts the streamer and the audio-file writer for a test, and ends the streamer before the
 * writer is deleted. A second die() finds no streamer and returns false, so the destructor can
 * follow an explicit call.
 */
#include "support/StreamerScope.h"

#include <chrono>
#include <thread>

#include "audiofile/AudioFileIO.h"
#include "audiofile/Streamer.h"
#include "support/SoundFileCheck.h"

namespace orvane::test {

StreamerScope::StreamerScope() : _streamer(Streamer::getInstance())
{
    AudioFileIO::getInstance();
}

StreamerScope::~StreamerScope()
{
    die();
    AudioFileIO::deleteInstance();
}

bool StreamerScope::die()
{
    if (_streamer == nullptr)
        return false;
    int done = 0;
    _streamer->die(&done);
    Streamer::clearInstance();
    _streamer = nullptr;
    return done == 1;
}

bool waitForFrames(const std::string& path, int64_t frames)
{
    // 3000 tries 10 ms apart give about 30 seconds, plus the time spent reading.
    for (int i = 0; i < 3000; ++i) {
        if (readWithSndfile(path).frames == frames)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace orvane::test
