#pragma once

#include <cstdint>
#include <string>

namespace orvane {
class Streamer;
}

namespace orvane::test {

// The recording services as the engine runs them: the streamer (its thread
// running) and the audio-file writer, both created before any other thread
// uses them; die() (or the destructor) finishes the queue and ends them.
class StreamerScope {
public:
    StreamerScope();
    ~StreamerScope();
    StreamerScope(const StreamerScope&) = delete;
    StreamerScope& operator=(const StreamerScope&) = delete;

    Streamer* streamer() const { return _streamer; }

    // Streamer::die as the engine's shut-down calls it; true when it reported its end.
    bool die();

private:
    Streamer* _streamer;
};

// Waits (generously) until the file's header reports frames, i.e. until the
// streamer has closed it.
bool waitForFrames(const std::string& path, int64_t frames);

}  // namespace orvane::test
