#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "ipc/Client.h"
#include "ipc/IPCProtocol.h"
#include "ipc/Server.h"

// Pieces shared by the link tests: a listener that renders a recognisable
// block, and a peer's buffer handler that checks it.
namespace orvane::test {

// Renders left = +index, right = -index for the peer's frame count (checked
// against the area) and counts what it is told.
class RecordingListener : public ipc::ServerListener {
public:
    bool process(unsigned char* audioData, void* namesData) override
    {
        auto* data = reinterpret_cast<ipc::IPCSharedAudioData*>(audioData);
        int32_t frames = data->numFrames, size = data->maxbufferSize;
        float value = static_cast<float>(++buffers);
        if (size > 0 && size <= static_cast<int32_t>(ipc::IPCSharedAudioData::kMaxFrames) && frames > 0 &&
            frames <= size) {
            for (int32_t i = 0; i < frames; ++i) {
                data->audio[i] = value;
                data->audio[size + i] = -value;
            }
        }
        static_cast<ipc::IPCSharedNamesData*>(namesData)->changed = 0;
        return true;
    }

    void connectionDied() override { ++deaths; }

    std::atomic<int> buffers{0};
    std::atomic<int> deaths{0};
};

// Writes a block of the given size and checks that the outputs came back.
class PeerBuffer : public ipc::ClientBufferHandler {
public:
    explicit PeerBuffer(int32_t frames = 256, int32_t rate = 44100) : _frames(frames), _rate(rate) {}

    void writeInputs(ipc::IPCSharedAudioData* audio) override
    {
        audio->sampleRate = _rate;
        audio->maxbufferSize = _frames;
        audio->numFrames = _frames;
        audio->renderFlag = 0;
        audio->audio[0] = 0;
    }

    void readOutputs(const ipc::IPCSharedAudioData* audio, const ipc::IPCSharedNamesData*) override
    {
        lastLeft = audio->audio[0];
        lastRight = audio->audio[_frames];
    }

    float lastLeft = 0, lastRight = 0;

private:
    int32_t _frames, _rate;
};

// Polls cond every 10 ms for at most ms milliseconds.
template <class Cond>
bool eventually(Cond cond, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace orvane::test
