// One block of a hosted Audio Unit: its transport, its MIDI, the render of each
// output bus with its input pulled through the input callback, and the host's
// transport callbacks. Runs on the rendering thread and allocates nothing.

#include <algorithm>
#include <cstring>

#include "base/ConsoleLoggerMacro.h"
#include "context/Context.h"
#include "modules/AUModule.h"
#include "modules/DSPInfo.h"
#include "modules/PairMixer.h"
#include "modules/SampleLoops.h"

namespace orvane {

using namespace platform;

// Takes over the host's transport for the coming block. The transport callbacks below read what is
// stored here, so it has to run before the block is rendered for the unit to see that block's
// position. Without a sync info or a DSP info nothing changes and the previous transport stays in
// force.
void AUModule::setSyncInfo(OVSyncInfo* sync, double samplePosition)
{
    if (sync == nullptr || _dspInfo == nullptr)
        return;
    // Saved before the struct is overwritten as a whole, then put back.
    const double songPosition = _syncInfo.songPos;
    _syncInfo = *sync;
    _syncInfo.songPos = songPosition;  // the one field not taken over
    _samplePosition = samplePosition;
    const int beat = samplesToNextBeat(_syncInfo.tempo, _syncInfo.ppqPos, _syncInfo.barStartPos,
                                       static_cast<double>(_syncInfo.timeSigNumerator),
                                       static_cast<double>(_syncInfo.timeSigDenominator), _dspInfo->_sampleRate);
    // A zero or negative result is stored as 0, since a negative int cast to uint32_t would reach
    // the unit as a distance of billions of samples.
    _samplesToNextBeat = beat > 0 ? static_cast<uint32_t>(beat) : 0;
}

// Hands the block to renderBlock in its non-replacing mode. When the gate is not entered or
// renderBlock declines, out is left exactly as the caller passed it, so nothing has to be cleared
// here.
void AUModule::processStereo(float** in, float** out, unsigned int frames, bool)
{
    RenderGate::Scope gate(_renderGate);
    if (gate.entered())
        renderBlock(in, out, frames, false);
}

// The caller expects out to be overwritten, so a block that was not rendered must still be filled
// with silence, or whatever the buffers held before would be heard.
void AUModule::processStereoReplacing(float** in, float** out, unsigned int frames)
{
    bool written = false;
    {
        // The inner scope leaves the gate before the clearing, which needs nothing from the unit.
        RenderGate::Scope gate(_renderGate);
        written = gate.entered() && renderBlock(in, out, frames, true);
    }
    if (!written && out != nullptr)
        clearStereo(out, frames);
}

// Renders one block; the callers hold the render gate. It returns false only before out has been
// touched, which is what lets processStereoReplacing clear the whole block on false. Once the
// mixer exists the result is true, even if a bus faulted and the remaining ones were skipped.
bool AUModule::renderBlock(float** in, float** out, unsigned int frames, bool replacing)
{
    if (_audioUnit == nullptr || !_initialized.load() || _bypassed.load() || out == nullptr)
        return false;
    // AudioUnitRender calls back into AUFillBuffers, which has no access to this method's
    // arguments, so the host's input travels through these members. They are reset after the
    // render because the host's pointers belong to this block only.
    _hostInputs[0] = in != nullptr ? in[0] : nullptr;
    _hostInputs[1] = in != nullptr ? in[1] : nullptr;
    _hostFrames = frames;
    const bool offline = _dspInfo->_offline;
    // Compared first so that the unit is switched only when the mode changes, not at every block.
    if (offline != _offlineRender.load())
        setOfflineRender(offline);
    PairMixer mixer(out, frames, replacing);
    renderBusses(mixer, frames);
    mixer.finish();
    // Advanced once, after the last bus, so all busses of a block are rendered at the same sample
    // time. With blocks of 512 frames the unit sees 0, 512, 1024 and so on.
    _timeStamp.mSampleTime += frames;
    _hostInputs[0] = _hostInputs[1] = nullptr;
    _hostFrames = 0;
    return true;
}

// Folds the channels of all output busses into one stereo pair, alternating left and right across
// bus borders. A stereo bus followed by two mono busses gives left, right, left, right. A fault
// ends the loop at once, so later busses are not rendered.
void AUModule::renderBusses(PairMixer& mixer, unsigned int frames)
{
    AudioUnitRenderActionFlags flags = 0;
    bool toLeft = true;
    for (uint32_t bus = 0; bus < _outputBufferLists.size(); ++bus) {
        AudioBufferList* list = _outputBufferLists[bus].get();
        // The count is restored from _outputBufferCounts at each block because the unit may have
        // lowered mNumberBuffers during the previous render. The sizes are in bytes, four per
        // sample: 512 frames give 2048.
        const uint32_t held = _outputBufferCounts[bus];
        // The unit supplies its own buffers; each says how much it may hold.
        list->mNumberBuffers = held;
        for (uint32_t c = 0; c < held; ++c)
            list->mBuffers[c] = AudioBuffer{1, frames * 4, nullptr};
        AudioUnitRender(_audioUnit, &flags, &_timeStamp, bus, frames, list);
        if (faulted()) {
            bypassAfterFault("AudioUnitRender");
            return;
        }
        // The unit may report fewer buffers than it was offered. A larger number is cut to what
        // the list has room for, which keeps the loop inside mBuffers.
        const uint32_t given = std::min(list->mNumberBuffers, held);
        for (uint32_t c = 0; c < given; ++c) {
            const AudioBuffer& buffer = list->mBuffers[c];
            if (buffer.mData == nullptr) {
                // One bit per channel, so each missing buffer is logged once and not at every
                // block; channel 2 uses the mask 4. fetch_or returns the bits from before, which
                // tells whether this one is new. start() clears them.
                const uint64_t mark = uint64_t{1} << c;
                if ((_missingBuffersLogged[bus].fetch_or(mark) & mark) == 0)
                    ORV_LOG_E(_name << " Buffer " << bus << "." << c << " is 0");
                // Leaves toLeft as it is, so the next buffer that does exist takes the side this
                // one would have had.
                continue;
            }
            // Reads no further than the unit filled: a buffer of 1024 bytes gives 256 samples even
            // in a block of 512 frames.
            const unsigned int count = std::min<unsigned int>(frames, buffer.mDataByteSize / 4);
            mixer.mix(toLeft ? 0 : 1, static_cast<const float*>(buffer.mData), count);
            toLeft = !toLeft;
        }
    }
}

bool AUModule::faulted() const { return AudioUnitHasFaulted(_audioUnit); }

// Takes the unit out of processing: renderBlock and deliverMIDI both return early once _bypassed
// is set. The exchange lets only the first caller log and push the event, so a fault seen
// repeatedly is reported once.
void AUModule::bypassAfterFault(const char* call)
{
    if (_bypassed.exchange(true))
        return;
    ORV_LOG_E("AU: " << _name << " failed in " << call << " and will be set to bypass!!");
    if (_context != nullptr) {
        const EngineEventChunk chunk = EngineEventChunk::pluginBypassed(_busID, _slotID, isInStrip());
        _context->pushEvent(kEngineEventPluginBypassed, &chunk);
    }
}

// Static entry for the unit's input pull; refCon carries the module. It reports noErr in every
// case, as AUFillBuffers answers missing input with silence rather than an error.
OSStatus AUModule::AUInputCallback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                   uint32_t bus, uint32_t frames, AudioBufferList* data)
{
    if (refCon != nullptr)
        static_cast<AUModule*>(refCon)->AUFillBuffers(flags, timeStamp, bus, frames, data);
    return noErr;
}

// Runs inside AudioUnitRender, on behalf of renderBlock. Only the first two channels of bus 0 can
// carry the host's input; further channels and all other busses are filled with zeros.
void AUModule::AUFillBuffers(AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, uint32_t bus, uint32_t frames,
                             AudioBufferList* data)
{
    const auto found = _inputBusChans.find(bus);
    const uint32_t channels = found == _inputBusChans.end() ? 0 : found->second.numChannels;
    // Bounded by both the list and the bus's known channel count; an unknown bus has 0 channels,
    // so none of its buffers is touched.
    const uint32_t buffers = data != nullptr ? std::min(data->mNumberBuffers, channels) : 0;
    const uint32_t fromHost = bus == 0 ? std::min<uint32_t>(channels, 2) : 0;
    if (bus != 0 && flags != nullptr)
        *flags = kAudioUnitRenderAction_OutputIsSilence;
    const auto supply = _inputSupply.find(bus);
    // The supply holds the channels one after another. With 4096 floats and 2 channels each gets
    // 2048 frames, and channel 1 starts at index 2048. Testing channels first avoids a division by
    // zero.
    const uint32_t supplyFrames =
        supply == _inputSupply.end() || channels == 0 ? 0 : static_cast<uint32_t>(supply->second.size() / channels);
    for (uint32_t c = 0; c < buffers; ++c) {
        AudioBuffer& buffer = data->mBuffers[c];
        if (buffer.mData == nullptr) {
            // A unit that lends no buffer gets the engine's, valid until its render returns.
            if (supplyFrames == 0)
                continue;
            buffer.mData = supply->second.data() + static_cast<size_t>(c) * supplyFrames;
            buffer.mDataByteSize = std::min(frames, supplyFrames) * 4;
        }
        // Never more than the unit's buffer holds, nor more than the host's block.
        const uint32_t room = std::min(frames, buffer.mDataByteSize / 4);
        auto* samples = static_cast<float*>(buffer.mData);
        uint32_t copied = 0;
        if (c < fromHost) {
            if (_hostInputs[c] != nullptr) {
                // The host's block may be shorter than what the unit asks for. With room for 512
                // samples and 256 host frames, 256 are copied and the memset below clears the
                // other 256.
                copied = std::min<uint32_t>(room, _hostFrames);
                std::memcpy(samples, _hostInputs[c], copied * sizeof(float));
            } else if (flags != nullptr) {
                *flags = kAudioUnitRenderAction_OutputIsSilence;
            }
        }
        std::memset(samples + copied, 0, (room - copied) * sizeof(float));
    }
}

// The events go to the unit before the render of the same block, under one hold of the gate, so
// their offsets refer to the block rendered next. If delivery fails, nothing is rendered and out
// stays untouched.
void AUModule::processMIDIStereo(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames,
                                 bool)
{
    RenderGate::Scope gate(_renderGate);
    if (gate.entered() && deliverMIDI(events, frames))
        renderBlock(in, out, frames, false);
}

void AUModule::processMIDIStereoReplacing(std::vector<MIDIEvent>& events, float** in, float** out,
                                          unsigned int frames)
{
    bool written = false;
    {
        RenderGate::Scope gate(_renderGate);
        // The short circuit matters: a fault during delivery skips the render, and the block is
        // then cleared below.
        written = gate.entered() && deliverMIDI(events, frames) && renderBlock(in, out, frames, true);
    }
    if (!written && out != nullptr)
        clearStereo(out, frames);
}

// Sends the block's events and returns whether the unit may still be rendered. The callers hold
// the render gate.
bool AUModule::deliverMIDI(std::vector<MIDIEvent>& events, unsigned int frames)
{
    if (_audioUnit == nullptr || !_initialized.load() || _bypassed.load())
        return false;
    // Picks up the request left by stop(). The exchange consumes it, so it is served once, and it
    // is served before the new events so that notes starting in this block are not silenced.
    if (_notesOffPending.exchange(false))
        sendNotesOff();
    const int32_t lastFrame = frames > 0 ? static_cast<int32_t>(frames - 1) : 0;
    for (const MIDIEvent& event : events) {
        // Offsets must lie within the block: with 512 frames, 600 becomes 511 and -3 becomes 0. An
        // empty block maps every offset to 0.
        const int32_t offset = std::clamp(event.sampleOffset, 0, lastFrame);
        MusicDeviceMIDIEvent(_audioUnit, event.status, event.data1, event.data2, static_cast<uint32_t>(offset));
    }
    if (faulted()) {
        bypassAfterFault("MusicDeviceMIDIEvent");
        return false;
    }
    return true;
}

// Sends both controllers on all 16 channels at offset 0. Status 0xB0 is a control change on the
// first channel, and the low four bits select the channel, up to 0xBF.
void AUModule::sendNotesOff()
{
    for (uint32_t channel = 0; channel < 16; ++channel) {
        MusicDeviceMIDIEvent(_audioUnit, 0xB0 + channel, 123, 0, 0);  // all notes off
        MusicDeviceMIDIEvent(_audioUnit, 0xB0 + channel, 120, 0, 0);  // all sound off
    }
}

void AUModule::start()
{
    Module::start();
    if (_audioUnit == nullptr)
        return;
    AudioUnitReset(_audioUnit, kAudioUnitScope_Global, 0);
    // Lets missing output buffers be logged again in the new run.
    for (uint32_t bus = 0; bus < _outputBufferLists.size(); ++bus)
        _missingBuffersLogged[bus].store(0);
}

// Only leaves a request; the notes are silenced by the next deliverMIDI call that finds the unit
// ready, within its hold of the gate.
void AUModule::stop()
{
    Module::stop();
    _notesOffPending = true;
}

// The three static transport callbacks share one pattern: user is the module, a null one gives
// kAudio_ParamError, and the member method answers from what setSyncInfo stored last.
OSStatus AUModule::AUDispatchGetBeatAndTempoCallback(void* user, double* beat, double* tempo)
{
    if (user == nullptr)
        return kAudio_ParamError;
    static_cast<const AUModule*>(user)->AUGetBeatAndTempo(beat, tempo);
    return noErr;
}

OSStatus AUModule::AUDispatchGetMusicalTimeLocation(void* user, uint32_t* samplesToNextBeat, float* numerator,
                                                    uint32_t* denominator, double* measureDownBeat)
{
    if (user == nullptr)
        return kAudio_ParamError;
    static_cast<const AUModule*>(user)->AUGetMusicalTimeLocation(samplesToNextBeat, numerator, denominator,
                                                                 measureDownBeat);
    return noErr;
}

OSStatus AUModule::AUDispatchGetTransportState(void* user, Boolean* playing, Boolean* stateChanged,
                                               double* sampleInTimeLine, Boolean* cycling, double* cycleStart,
                                               double* cycleEnd)
{
    if (user == nullptr)
        return kAudio_ParamError;
    static_cast<const AUModule*>(user)->AUGetTransportState(playing, stateChanged, sampleInTimeLine, cycling,
                                                            cycleStart, cycleEnd);
    return noErr;
}

// Every result pointer is optional here and in the two methods below; a unit passes null for what
// it does not want.
void AUModule::AUGetBeatAndTempo(double* beat, double* tempo) const
{
    if (beat != nullptr)
        *beat = _syncInfo.ppqPos;
    if (tempo != nullptr)
        *tempo = _syncInfo.tempo;
}

void AUModule::AUGetMusicalTimeLocation(uint32_t* samplesToNextBeat, float* numerator, uint32_t* denominator,
                                        double* measureDownBeat) const
{
    if (samplesToNextBeat != nullptr)
        *samplesToNextBeat = _samplesToNextBeat;
    if (numerator != nullptr)
        *numerator = static_cast<float>(_syncInfo.timeSigNumerator);
    if (denominator != nullptr)
        *denominator = static_cast<uint32_t>(_syncInfo.timeSigDenominator);
    if (measureDownBeat != nullptr)
        *measureDownBeat = _syncInfo.barStartPos;
}

void AUModule::AUGetTransportState(Boolean* playing, Boolean* stateChanged, double* sampleInTimeLine,
                                   Boolean* cycling, double* cycleStart, double* cycleEnd) const
{
    if (playing != nullptr)
        *playing = _syncInfo.playing;
    if (stateChanged != nullptr)
        *stateChanged = _syncInfo.transportChanged;
    if (sampleInTimeLine != nullptr)
        *sampleInTimeLine = _samplePosition;
    if (cycling != nullptr)
        *cycling = _syncInfo.cycleActive;
    // The bounds are written only while the cycle is active; otherwise the caller's variables keep
    // their values, and cycling tells it not to use them.
    if (_syncInfo.cycleActive != 0) {
        if (cycleStart != nullptr)
            *cycleStart = _syncInfo.cycleStartPos;
        if (cycleEnd != nullptr)
            *cycleEnd = _syncInfo.cycleEndPos;
    }
}

}  // namespace orvane
