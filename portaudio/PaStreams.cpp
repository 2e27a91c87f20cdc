// Streams over persistent ids, with the layer's channel routing and bounded
// stop and close.

#include <cstring>
#include <memory>

#include "base/ConsoleLoggerMacro.h"
#include "base/WaitUntil.h"
#include "portaudio/PaBoundedCall.h"
#include "portaudio/PaLayer.h"

namespace orvane::pa {

using detail::DeviceRecord;
using detail::Layer;
using detail::StreamRecord;

namespace {

// Recognises the stream-info record that the layer itself interprets. Size, host-API type and
// version must all match. The device's own host API plays no part in the test.
bool isLayerRecord(const void* info)
{
    const auto* record = static_cast<const PaMacCoreStreamInfo*>(info);
    return record != nullptr && record->size == sizeof(PaMacCoreStreamInfo) &&
           record->hostApiType == paCoreAudio && record->version == 1;
}

// One side of a stream: the backend's parameters and the side's routing.
struct Side {
    PaStreamParameters parameters{};
    // Points into the layer's lists, so a Side must not outlive the lock or a rebuild.
    const DeviceRecord* device = nullptr;
    bool mapped = false;
    std::vector<int> map;    // device channel -> stream channel or -1
    std::vector<int> first;  // stream channel -> first device channel carrying it
};

// Translates one side: the persistent id to the backend's position, and the
// layer's stream-info record to a channel routing.
PaError resolveSide(Layer& layer, const PaStreamParameters* given, bool input, Side& side)
{
    side.device = layer.findDevice(given->device);
    if (side.device == nullptr)
        return paInvalidDevice;
    if (layer.isDead(side.device->hostApiType))
        return paDeviceUnavailable;
    side.parameters = *given;
    side.parameters.device = side.device->backendPosition;
    // Stream info of another kind stays in the copied parameters and reaches the backend
    // unchanged.
    if (!isLayerRecord(given->hostApiSpecificStreamInfo))
        return paNoError;
    // The record has meaning only to this layer, so the backend must not get it, even when it
    // carries no channel map.
    side.parameters.hostApiSpecificStreamInfo = nullptr;
    const auto* record = static_cast<const PaMacCoreStreamInfo*>(given->hostApiSpecificStreamInfo);
    // Without a map the side is opened unmapped, with the caller's own channel count.
    if (record->channelMap == nullptr || record->channelMapSize == 0)
        return paNoError;

    const int deviceChannels =
        input ? side.device->info.maxInputChannels : side.device->info.maxOutputChannels;
    const int streamChannels = given->channelCount;
    // The map may be shorter than the device's channel count but not longer. A shorter one opens
    // just that many device channels.
    if (streamChannels < 1 || record->channelMapSize > static_cast<unsigned long>(deviceChannels))
        return paInvalidChannelCount;
    // Routing exchanges per-channel pointers, which exist only when every channel has its own
    // buffer.
    if ((given->sampleFormat & paNonInterleaved) == 0)
        return paSampleFormatNotSupported;
    side.mapped = true;
    side.map.assign(record->channelMap, record->channelMap + record->channelMapSize);
    side.first.assign(size_t(streamChannels), -1);
    // For a two-channel stream, the map -1, 0, 1, 0 gives first = 1, 2. Device channel 0 is
    // unused, and device channel 3 repeats stream channel 0 without changing first. An entry below
    // -1 or at or above the stream's channel count is refused.
    for (size_t channel = 0; channel < side.map.size(); ++channel) {
        const int target = side.map[channel];
        if (target < -1 || target >= streamChannels)
            return paInvalidChannelCount;
        if (target >= 0 && side.first[size_t(target)] < 0)
            side.first[size_t(target)] = int(channel);
    }
    for (int deviceChannel : side.first)
        if (deviceChannel < 0)
            return paInvalidChannelCount;  // every stream channel must reach the device
    // The backend opens as many channels as the map has entries: four in the example above, though
    // the stream has two.
    side.parameters.channelCount = int(side.map.size());
    return paNoError;
}

unsigned long sampleBytes(PaSampleFormat format)
{
    // The non-interleaved flag describes the layout and not the sample size, so it is masked out
    // first. The default covers the 32-bit formats.
    switch (format & ~paNonInterleaved) {
    case paInt8:
    case paUInt8:
        return 1;
    case paInt16:
        return 2;
    case paInt24:
        return 3;
    default:
        return 4;
    }
}

// Routes the stream's channels onto the device's around the user's callback;
// a detached stream is silenced and aborted instead.
int routedCallback(StreamRecord* record, const void* input, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status)
{
    if (record->detached.load()) {
        if (output != nullptr) {
            // This is the size of one channel. For 256 frames of 16-bit stereo it is 512 bytes,
            // cleared once per channel buffer, or 1024 bytes in one piece when interleaved. The
            // buffer must be cleared because nobody else fills it once the user's callback is cut
            // off.
            const unsigned long bytes = frames * record->outputSampleBytes;
            if (record->outputNonInterleaved) {
                auto** channels = static_cast<void**>(output);
                for (unsigned channel = 0; channel < record->outputDeviceChannels; ++channel)
                    std::memset(channels[channel], 0, bytes);
            } else {
                std::memset(output, 0, bytes * record->outputDeviceChannels);
            }
        }
        // Asks PortAudio to end the stream without calling back again.
        return paAbort;
    }
    const void* streamInput = input;
    void* streamOutput = output;
    // The pointers are looked up on every call, since the device buffers may differ from one call
    // to the next. streamInputs got its size when the stream was opened, so nothing is allocated
    // on the audio thread.
    if (record->inputMapped && input != nullptr) {
        const auto* const* channels = static_cast<const float* const*>(input);
        for (size_t channel = 0; channel < record->inputFirst.size(); ++channel)
            record->streamInputs[channel] = channels[record->inputFirst[channel]];
        streamInput = record->streamInputs.data();
    }
    auto** deviceOutputs = static_cast<float**>(output);
    if (record->outputMapped && output != nullptr) {
        // The user writes straight into the first device buffer of each stream channel, so that
        // channel needs no copy afterwards.
        for (size_t channel = 0; channel < record->outputFirst.size(); ++channel)
            record->streamOutputs[channel] = deviceOutputs[record->outputFirst[channel]];
        streamOutput = record->streamOutputs.data();
    }
    const int result = record->callback(streamInput, streamOutput, frames, time, status, record->userData);
    // This must follow the user's callback, since the samples to repeat exist only then. With the
    // map -1, 0, 1, 0, device channel 0 is silenced, channels 1 and 2 already hold their samples,
    // and channel 3 receives a copy of channel 1. It runs whatever the callback returned.
    if (record->outputMapped && output != nullptr) {
        for (size_t channel = 0; channel < record->outputMap.size(); ++channel) {
            const int source = record->outputMap[channel];
            if (source < 0)
                std::memset(deviceOutputs[channel], 0, frames * sizeof(float));
            else if (record->outputFirst[size_t(source)] != int(channel))
                std::memcpy(deviceOutputs[channel], deviceOutputs[record->outputFirst[size_t(source)]],
                            frames * sizeof(float));
        }
    }
    return result;
}

// The backend's callback: routes the stream's channels onto the device's and
// keeps a detached stream from reaching its user. It counts itself inside
// before it reads detached (both sequentially consistent), so that detach()
// either is seen or sees the callback and waits for it.
int trampoline(const void* input, void* output, unsigned long frames,
               const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* userData)
{
    auto* record = static_cast<StreamRecord*>(userData);
    record->callbacksInside.fetch_add(1);
    const int result = routedCallback(record, input, output, frames, time, status);
    // This is the last touch of the record. When detach() reads zero, the user's code has returned
    // and its writes are visible to the waiting thread.
    record->callbacksInside.fetch_sub(1, std::memory_order_release);
    return result;
}

// The callback no longer reaches the user: a callback already inside is
// waited for, at most the call bound (it may hang in the user's code).
void detach(Layer& layer, StreamRecord& record)
{
    // The flag goes first: callbacks that start later take the silent path, so the wait is just
    // for those already in the user's code. After a time-out one may still be inside, so the
    // record must stay alive.
    record.detached.store(true);
    const unsigned bound = layer.callBound.load();
    if (!waitUntil(bound, [&] { return record.callbacksInside.load() == 0; }))
        ORV_LOG_E("A stream callback is still inside its user after " << bound << " ms");
}

std::shared_ptr<StreamRecord> findStream(Layer& layer, PaStream* stream)
{
    // The handle serves as a search key and is not dereferenced, so a closed or unknown handle
    // yields null. The returned shared pointer keeps the record alive while a caller lets go of
    // the lock.
    auto found = layer.streams.find(static_cast<StreamRecord*>(stream));
    return found == layer.streams.end() ? nullptr : found->second;
}

bool serverDead(Layer& layer, const StreamRecord& record)
{
    // Answers from deaths already handled by the notifier thread, without a backend call. A side
    // that is not in use has no device id and is skipped, as its type is just the default.
    return (record.inputId != paNoDevice && layer.isDead(record.inputType)) ||
           (record.outputId != paNoDevice && layer.isDead(record.outputType));
}

bool serverLost(Layer& layer, const StreamRecord& record)
{
    // Asks the backend directly, which also catches a death that has not yet been reported.
    return (record.inputId != paNoDevice && layer.backend()->serverLost(record.inputType)) ||
           (record.outputId != paNoDevice && layer.backend()->serverLost(record.outputType));
}

// The record no longer runs. Once no stream runs, a deferred refresh can
// happen: the device-count change makes the caller list (and so refresh)
// again. Lock held.
void markStopped(Layer& layer, StreamRecord& record)
{
    // The started flag keeps the count right when a record is marked twice, for example stopped
    // after its server died and then closed.
    if (record.started) {
        record.started = false;
        --layer.runningStreams;
    }
    if (layer.refreshPending && layer.runningStreams == 0) {
        // Cleared before queueing, so one deferral gives one event. queue() takes the queue lock
        // while the layer's lock is held, so no code may take the two in the opposite order.
        layer.refreshPending = false;
        layer.queue(detail::Event{detail::EventKind::RefreshPossible, paInDevelopment, true, 0});
    }
}

// Gives up a record for good: the library may still hold it. Lock held.
void abandon(Layer& layer, const std::shared_ptr<StreamRecord>& record)
{
    // The caller must pass its own shared pointer, not the one in the map: the erase below drops
    // the map's share, and the record has to live until it joins the abandoned list. After the
    // erase the handle is unknown to every function that looks it up.
    detach(layer, *record);
    record->abandoned = true;
    markStopped(layer, *record);
    layer.streams.erase(record.get());
    layer.abandoned.push_back(record);
}

enum class StreamCall { Start, Stop, Close };

const char* callName(StreamCall call)
{
    switch (call) {
    case StreamCall::Start:
        return "Pa_StartStream";
    case StreamCall::Stop:
        return "Pa_StopStream";
    case StreamCall::Close:
        break;
    }
    return "Pa_CloseStream";
}

// Runs a backend call on a stream within the layer's bound, without the lock,
// once no earlier call is inside the library (the library takes one call at a
// time; one given up after its bound may still run there). On time-out, and
// when the library stays busy past the bound, a stop or close gives the
// record up and returns paStopTimedOut; a start returns paDeviceUnavailable.
PaError boundedStreamCall(Layer& layer, std::unique_lock<std::mutex>& guard,
                          const std::shared_ptr<StreamRecord>& record, StreamCall call)
{
    if (!layer.waitForLibrary(guard)) {
        // The wait released the lock, so another thread may have closed this stream meanwhile. It
        // must not be abandoned a second time.
        if (findStream(layer, record.get()) != record)
            return paBadStreamPtr;
        ORV_LOG_E(callName(call) << ": an earlier stream call has not returned from the library"
                                 << (call == StreamCall::Start ? "" : "; the stream is abandoned"));
        // The start never reached the library, so the record stays intact and the caller may try
        // again.
        if (call == StreamCall::Start)
            return paDeviceUnavailable;
        abandon(layer, record);
        return paStopTimedOut;
    }
    // Closed or given up by another thread while this one waited.
    if (findStream(layer, record.get()) != record)
        return paBadStreamPtr;
    Backend* backend = layer.backend();
    PaStream* stream = record->stream;
    const unsigned bound = layer.callBound.load();
    // Raised before the lock is released, so no other thread can find the library idle in between
    // and enter it.
    ++layer.callsInFlight;
    guard.unlock();
    int result = paNoError;
    Layer* owner = &layer;
    // The helper may outlive this function after a time-out, so it captures values and nothing
    // from this frame. The layer pointer stays good because the layer is never destroyed. The
    // helper needs the layer's lock to finish, so the lock must be free here or every call would
    // run into its bound.
    const bool finished = runBounded(
        [backend, stream, call, owner]() -> int {
            PaError error = paNoError;
            switch (call) {
            case StreamCall::Start:
                error = backend->startStream(stream);
                break;
            case StreamCall::Stop:
                error = backend->stopStream(stream);
                break;
            case StreamCall::Close:
                error = backend->closeStream(stream);
                break;
            }
            {
                // Lowering the count under the lock keeps a thread in waitForLibrary from missing
                // the change between its test and its sleep. A call that returns after its bound
                // also gets here, and so opens the library to later calls.
                std::lock_guard<std::mutex> relock(owner->lock);
                --owner->callsInFlight;
            }
            owner->libraryIdle.notify_all();
            return error;
        },
        bound, result);
    guard.lock();
    // In time does not mean successful: result may be an error from the library.
    if (finished)
        return result;
    ORV_LOG_E(callName(call) << " did not return within " << bound
                             << " ms; the stream is abandoned");
    // A start that times out is abandoned as well and returns paStopTimedOut. paDeviceUnavailable
    // is for a start that never got into the library.
    abandon(layer, record);
    return paStopTimedOut;
}

}  // namespace

PaError Pa_IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                             double sampleRate)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    if (layer.initCount == 0)
        return paNotInitialized;
    // A side not given stays null for the backend. Each given side is resolved first, so an
    // unknown device, a dead server or a bad map is answered without asking the library.
    Side inputSide;
    Side outputSide;
    if (input != nullptr) {
        const PaError error = resolveSide(layer, input, true, inputSide);
        if (error != paNoError)
            return error;
    }
    if (output != nullptr) {
        const PaError error = resolveSide(layer, output, false, outputSide);
        if (error != paNoError)
            return error;
    }
    return layer.backend()->isFormatSupported(input != nullptr ? &inputSide.parameters : nullptr,
                                              output != nullptr ? &outputSide.parameters : nullptr,
                                              sampleRate);
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* input,
                      const PaStreamParameters* output, double sampleRate,
                      unsigned long framesPerBuffer, PaStreamFlags flags,
                      PaStreamCallback* callback, void* userData)
{
    if (stream == nullptr)
        return paBadStreamPtr;
    *stream = nullptr;
    Layer& layer = Layer::get();
    std::unique_lock<std::mutex> guard(layer.lock);
    if (layer.initCount == 0)
        return paNotInitialized;
    if (input == nullptr && output == nullptr)
        return paInvalidChannelCount;
    // The open below runs on this thread with the lock held, so it must not begin while a helper
    // thread is still inside the library.
    if (!layer.waitForLibrary(guard)) {
        ORV_LOG_E("Pa_OpenStream: an earlier stream call has not returned from the library");
        return paDeviceUnavailable;
    }
    // Tested again because the wait released the lock, and the layer may have been shut down in
    // that time.
    if (layer.initCount == 0)
        return paNotInitialized;
    // Resolved after the wait and not before it: a rebuild during the wait would free the device
    // records the sides point to and could change the positions.
    Side inputSide;
    Side outputSide;
    if (input != nullptr) {
        const PaError error = resolveSide(layer, input, true, inputSide);
        if (error != paNoError)
            return error;
    }
    if (output != nullptr) {
        const PaError error = resolveSide(layer, output, false, outputSide);
        if (error != paNoError)
            return error;
    }
    // Routing happens inside the trampoline, which is not installed for a stream without a
    // callback.
    if ((inputSide.mapped || outputSide.mapped) && callback == nullptr)
        return paCanNotReadFromACallbackStream;

    auto record = std::make_shared<StreamRecord>();
    record->callback = callback;
    record->userData = userData;
    if (input != nullptr) {
        // The persistent id is kept, not the backend's position, since a rebuild may change
        // positions. notifySampleRate compares the two sides' ids.
        record->inputId = input->device;
        record->inputType = inputSide.device->hostApiType;
        record->inputMapped = inputSide.mapped;
        record->inputFirst = inputSide.first;
        record->streamInputs.assign(inputSide.first.size(), nullptr);
    }
    if (output != nullptr) {
        record->outputId = output->device;
        record->outputType = outputSide.device->hostApiType;
        record->outputMapped = outputSide.mapped;
        record->outputMap = outputSide.map;
        record->outputFirst = outputSide.first;
        record->streamOutputs.assign(outputSide.first.size(), nullptr);
        // Taken from the resolved side, because silencing must cover every channel the device was
        // opened with: four for a four-entry map, even if the stream has two.
        record->outputDeviceChannels = unsigned(outputSide.parameters.channelCount);
        record->outputSampleBytes = sampleBytes(output->sampleFormat);
        record->outputNonInterleaved = (output->sampleFormat & paNonInterleaved) != 0;
    }
    // The record is complete before this call, because its address goes to the library as the
    // callback's user data. That is also why it lives on the heap and is not copied later.
    const PaError error = layer.backend()->openStream(
        &record->stream, input != nullptr ? &inputSide.parameters : nullptr,
        output != nullptr ? &outputSide.parameters : nullptr, sampleRate, framesPerBuffer, flags,
        callback != nullptr ? trampoline : nullptr, record.get());
    // The record was not registered yet, so returning frees it, and the caller's handle is still
    // null.
    if (error != paNoError)
        return error;
    // From here on the handle can be found. It is the record's address, not the library's own
    // stream.
    layer.streams[record.get()] = record;
    *stream = reinterpret_cast<PaStream*>(record.get());
    return paNoError;
}

PaError Pa_StartStream(PaStream* stream)
{
    Layer& layer = Layer::get();
    std::unique_lock<std::mutex> guard(layer.lock);
    std::shared_ptr<StreamRecord> record = findStream(layer, stream);
    if (record == nullptr)
        return paBadStreamPtr;
    if (serverDead(layer, *record))
        return paDeviceUnavailable;
    // This is the layer's own flag. A stream whose callback ended it still counts as started until
    // Pa_StopStream is called.
    if (record->started)
        return paStreamIsNotStopped;
    const PaError error = boundedStreamCall(layer, guard, record, StreamCall::Start);
    // The lock was free during the call, so another thread may have abandoned the record. Counting
    // it then would keep runningStreams above zero and hold back a deferred refresh for good.
    if (error == paNoError && !record->abandoned) {
        record->started = true;
        ++layer.runningStreams;
    }
    return error;
}

PaError Pa_StopStream(PaStream* stream)
{
    Layer& layer = Layer::get();
    std::unique_lock<std::mutex> guard(layer.lock);
    std::shared_ptr<StreamRecord> record = findStream(layer, stream);
    if (record == nullptr)
        return paBadStreamPtr;
    if (serverDead(layer, *record)) {
        // PortAudio hangs stopping a stream of a dead JACK server: the
        // stream is stopped for good already.
        ORV_LOG_I("Pa_StopStream: the stream's JACK server died; counted as stopped");
        // The library is not asked to stop, so cutting off the callback here is what keeps it from
        // reaching the user afterwards. The record stays in the map and still has to be closed.
        detach(layer, *record);
        markStopped(layer, *record);
        return paNoError;
    }
    if (!record->started)
        return paStreamIsStopped;
    const PaError error = boundedStreamCall(layer, guard, record, StreamCall::Stop);
    // An abandoned record was already marked by abandon(). Otherwise the stream counts as stopped
    // even if the library returned an error, so it does not hold up a deferred refresh.
    if (!record->abandoned)
        markStopped(layer, *record);
    return error;
}

PaError Pa_CloseStream(PaStream* stream)
{
    Layer& layer = Layer::get();
    std::unique_lock<std::mutex> guard(layer.lock);
    std::shared_ptr<StreamRecord> record = findStream(layer, stream);
    if (record == nullptr)
        return paBadStreamPtr;
    if (serverDead(layer, *record)) {
        ORV_LOG_I("Pa_CloseStream: the stream's JACK server died; the stream is given up");
        // The library's stream is never closed in this case, so the record is kept rather than
        // freed. To the caller the close has succeeded and the handle is gone.
        abandon(layer, record);
        return paNoError;
    }
    // PortAudio aborts the process closing a stream of a JACK server that
    // died before its death was reported.
    if (serverLost(layer, *record)) {
        ORV_LOG_E("Pa_CloseStream: the stream's JACK server no longer answers; the stream is given up");
        abandon(layer, record);
        return paNoError;
    }
    // Set before the library is entered, so callbacks that arrive while the stream is closing give
    // silence and do not reach the user.
    record->detached.store(true, std::memory_order_release);
    const PaError error = boundedStreamCall(layer, guard, record, StreamCall::Close);
    // The handle ends here even when the library reports an error, so a second close gets
    // paBadStreamPtr. An abandoned record has already left the map.
    if (!record->abandoned) {
        markStopped(layer, *record);
        layer.streams.erase(record.get());
    }
    return error;
}

PaError Pa_IsStreamActive(PaStream* stream)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    std::shared_ptr<StreamRecord> record = findStream(layer, stream);
    if (record == nullptr)
        return paBadStreamPtr;
    // A stream of a dead server is reported as inactive without a library call, which might hang.
    if (serverDead(layer, *record))
        return 0;
    return layer.backend()->isStreamActive(record->stream);
}

const PaStreamInfo* Pa_GetStreamInfo(PaStream* stream)
{
    Layer& layer = Layer::get();
    std::lock_guard<std::mutex> guard(layer.lock);
    std::shared_ptr<StreamRecord> record = findStream(layer, stream);
    if (record == nullptr)
        return nullptr;
    return layer.backend()->streamInfo(record->stream);
}

double Pa_GetStreamCpuLoad(PaStream* stream)
{
    // The handle is used directly, without the lock or a lookup, so it must belong to a stream
    // that is still open. Because no lock is taken, a callback can ask for the load while another
    // thread holds the lock. A null or detached stream gives 0.
    auto* record = reinterpret_cast<StreamRecord*>(stream);
    if (record == nullptr || record->detached.load(std::memory_order_acquire))
        return 0.0;
    return Layer::get().backend()->cpuLoad(record->stream);
}

}  // namespace orvane::pa
