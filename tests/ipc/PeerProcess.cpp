/*
 * Runs an ipc::Client in a forked child and drives it from the test through two pipes, one for
 * commands and one for results. The constructor forks, and the child then loops over fixed-size
 * Command records: a start creates the client, a run exchanges buffers through Buffer and sends
 * back one PeerResult. The parent's start() and run() each write one command and wait for its one
 * answer, so the pipes stay in step only while calls do not overlap. start() has to come before
 * run(), because a run without a client ends the child's loop.
 */
#include "ipc/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "ipc/Client.h"

namespace orvane::test {

namespace {

enum Op : int32_t { kStart = 1, kRun = 2, kQuit = 3 };

// write may accept only part of the data, so the loop carries on with the rest. An error gives
// false, and part of the record may already be in the pipe.
bool writeAll(int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The time limit covers the whole value and not each read: with 1000 ms, a first part that takes
// 700 ms leaves 300 ms for the rest. A closed pipe makes poll return and read give 0, so this
// fails at once without waiting for the limit.
bool readAll(int fd, void* data, size_t size, int timeoutMs)
{
    auto* p = static_cast<char*>(data);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        pollfd pfd{fd, POLLIN, 0};
        // A negative timeout would make poll wait without end, so an expired limit has to be
        // caught first.
        if (left <= 0 || poll(&pfd, 1, left) != 1)
            return false;
        ssize_t n = read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The peer's side of one buffer.
class Buffer : public ipc::ClientBufferHandler {
public:
    // Keeps references, so the run and the result have to outlive this object.
    Buffer(const PeerRun& run, PeerResult& result) : _run(run), _result(result) {}

    void writeInputs(ipc::IPCSharedAudioData* audio) override
    {
        audio->sampleRate = _run.sampleRate;
        audio->maxbufferSize = _run.maxbufferSize;
        audio->numFrames = _run.numFrames;
        audio->renderFlag = _run.renderFlag;
        std::memcpy(&audio->syncIn, &_run.syncIn, sizeof audio->syncIn);
        audio->midiStreamInNumEvents = 0;
        // A pattern the engine must overwrite (or leave, when it does not render).
        const int32_t frames = _run.maxbufferSize > 0 && _run.maxbufferSize <= 57344 ? _run.maxbufferSize : 0;
        // The right channel starts at maxbufferSize, directly after the left. A size out of range
        // makes frames 0: the engine still gets the odd size, but no sample is written here.
        for (int32_t i = 0; i < 2 * frames; ++i)
            audio->audio[i] = 7.0f;
    }

    void readOutputs(const ipc::IPCSharedAudioData* audio, const ipc::IPCSharedNamesData* names) override
    {
        const int32_t size = _run.maxbufferSize, frames = _run.numFrames;
        // An unusable size or frame count leaves the sample fields as they were, and nothing
        // outside the block is read.
        if (size > 0 && size <= 57344 && frames > 0 && frames <= size) {
            _result.firstLeft = audio->audio[0];
            _result.firstRight = audio->audio[size];
            _result.lastLeft = audio->audio[frames - 1];
            // The offset is the buffer's capacity and not its frame count: with size 256 and 100
            // frames, the last right sample is at 355.
            _result.lastRight = audio->audio[size + frames - 1];
            _result.beyondLeft = frames < size ? audio->audio[frames] : 0;
        }
        _result.transportRequests = audio->transportRequests;
        std::memcpy(&_result.syncOut, &audio->syncOut, sizeof _result.syncOut);
        _result.midiCount = audio->midiStreamOutNumEvents;
        // At most 8 events are copied, while midiCount keeps the full number.
        for (int i = 0; i < 8 && i < audio->midiStreamOutNumEvents; ++i)
            _result.midi[i] = audio->midiStreamOutEvents[i];
        if (names->changed == 1) {
            ++_result.namesChangedSeen;
            std::memcpy(&_result.names, names, sizeof _result.names);
        }
    }

private:
    const PeerRun& _run;
    PeerResult& _result;
};

}  // namespace

// Crosses the pipe as raw bytes, so PeerRun has to stay trivially copyable and free of pointers.
struct PeerProcess::Command {
    int32_t op = 0;
    PeerRun run;
};

PeerProcess::PeerProcess()
{
    int commands[2], results[2];
    // On failure _pid stays -1, start() returns false and the destructor has no process to end.
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0)
        return;
    _pid = fork();
    if (_pid == 0) {
        // While the child held its own copy of the write end, it would see no end of file after
        // the parent had gone.
        close(commands[1]);
        close(results[0]);
        std::unique_ptr<ipc::Client> client;
        Command command;
        while (readAll(commands[0], &command, sizeof command, 600000)) {
            if (command.op == kStart) {
                client = std::make_unique<ipc::Client>();
                int32_t ok = client->initialize() ? 1 : 0;
                writeAll(results[1], &ok, sizeof ok);
            } else if (command.op == kRun && client) {
                PeerResult result;
                Buffer buffer(command.run, result);
                auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(command.run.timeoutMs);
                while (result.exchanges < command.run.buffers && std::chrono::steady_clock::now() < end) {
                    if (client->process(&buffer))
                        ++result.exchanges;
                    else
                        ++result.failures;
                    // Also pauses after a failure, so a missing engine does not turn the loop into
                    // a busy one.
                    std::this_thread::sleep_for(std::chrono::milliseconds(command.run.pauseMs));
                }
                writeAll(results[1], &result, sizeof result);
            } else {
                // Reached by kQuit, and by a kRun that came before a kStart.
                break;
            }
        }
        // _exit runs no destructors, so the client has to be destroyed by hand to detach. _exit
        // also keeps the child from flushing stdio buffers copied from the test.
        client.reset();
        _exit(0);
    }
    close(commands[0]);
    close(results[1]);
    _commands = commands[1];
    _results = results[0];
}

PeerProcess::~PeerProcess()
{
    if (_pid > 0) {
        Command quit;
        quit.op = kQuit;
        send(quit);
        int status = 0;
        // Waits up to 500 times 10 ms, 5 s in total, for the peer to detach and exit by itself.
        for (int i = 0; i < 500 && waitpid(_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill();
    }
    close(_commands);
    close(_results);
}

bool PeerProcess::send(const Command& command) { return writeAll(_commands, &command, sizeof command); }

template <class T>
bool PeerProcess::receive(T& value, int timeoutMs)
{
    return readAll(_results, &value, sizeof value, timeoutMs);
}

bool PeerProcess::start()
{
    Command command;
    command.op = kStart;
    int32_t ok = 0;
    return send(command) && receive(ok, 10000) && ok == 1;
}

PeerResult PeerProcess::run(const PeerRun& run)
{
    Command command;
    command.op = kRun;
    command.run = run;
    PeerResult result;
    // The extra 10 s let the peer reach its own limit first and still report: the default 15000 ms
    // gives 25 s here. An exchange count of -1 means that no answer came, while 0 means that no
    // buffer succeeded.
    if (!send(command) || !receive(result, run.timeoutMs + 10000))
        result.exchanges = -1;
    return result;
}

void PeerProcess::kill()
{
    if (_pid <= 0)
        return;
    ::kill(_pid, SIGKILL);
    // Reaps the child, so its process is gone when this returns. Clearing _pid makes a second call
    // harmless and lets the destructor skip the quit command.
    waitpid(_pid, nullptr, 0);
    _pid = -1;
}

}  // namespace orvane::test
