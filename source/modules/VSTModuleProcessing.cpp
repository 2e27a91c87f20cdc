// One block of a hosted plug-in: its transport, its MIDI and its audio. Runs on
// the rendering thread and allocates nothing outside the fault path.

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "base/ConsoleLoggerMacro.h"
#include "base/PlatformTools.h"
#include "modules/DSPInfo.h"
#include "modules/PairMixer.h"
#include "modules/SampleLoops.h"
#include "modules/VSTModule.h"

namespace orvane {

// Renders a block by passing it through ever narrower steps. setSyncInfo prepares the time info
// the plug-in can ask for, and the public process calls enter the render gate, which keeps guiIdle
// from rebuilding buffers meanwhile. renderMIDI delivers events and then joins the audio path at
// renderAudio, which cuts the block to buffer size for renderPart, where the plug-in runs. An
// exception caught on the way sets _bypassed, and from then on renderPart copies input to output
// instead of calling the plug-in.
void VSTModule::setSyncInfo(OVSyncInfo* sync, double samplePosition)
{
    if (sync == nullptr || !_timeInfo || _dspInfo == nullptr)
        return;
    VstTimeInfo& time = *_timeInfo;
    const double tempo = sync->tempo;
    time.samplePos = samplePosition;
    time.sampleRate = _dspInfo->_sampleRate;
    // The clock is not read here. The flag makes the first timeInfoNow call after this do it, so a
    // block in which nobody asks costs no clock read.
    _timeNanosDue.store(true, std::memory_order_release);
    time.ppqPos = sync->ppqPos;
    time.tempo = tempo;
    time.barStartPos = sync->barStartPos;
    time.cycleStartPos = sync->cycleStartPos;
    time.cycleEndPos = sync->cycleEndPos;
    time.timeSigNumerator = sync->timeSigNumerator;
    time.timeSigDenominator = sync->timeSigDenominator;
    time.smpteOffset = 0;
    time.smpteFrameRate = 0;
    // Reads position, signature and sample rate back from time, so it has to follow the
    // assignments above; earlier it would work with the previous block's values.
    time.samplesToNextClock = samplesToNextBar(tempo, time.ppqPos, time.barStartPos, time.timeSigNumerator,
                                               time.timeSigDenominator, time.sampleRate);
    VstInt32 flags = kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid |
                     kVstTimeSigValid;
    if (sync->playing != 0)
        flags |= kVstTransportPlaying;
    if (sync->cycleActive != 0)
        flags |= kVstTransportCycleActive;
    // A tempo change counts as a transport change even if the host does not flag it. Going from
    // 120 to 121 raises the flag for one block; at the next, _lastTempo is 121 and it stays down.
    if (sync->transportChanged != 0 || tempo != _lastTempo)
        flags |= kVstTransportChanged;
    time.flags = flags;
    _lastTempo = tempo;
    _tempo.store(tempo);
}

// Later calls in the same block return the same nanoSeconds, because only setSyncInfo makes a new
// reading due.
VstTimeInfo* VSTModule::timeInfoNow()
{
    if (!_timeInfo)
        return nullptr;
    // A plain load first: the exchange only at the block's first ask, and
    // then one thread alone writes the value, whichever threads ask at once.
    if (_timeNanosDue.load(std::memory_order_relaxed) && _timeNanosDue.exchange(false, std::memory_order_acq_rel)) {
        double seconds = 0.0;
        getTimefromCPU(seconds);
        _timeInfo->nanoSeconds = seconds * 1e9;
    }
    return _timeInfo.get();
}

// When the gate refuses entry, out is left as it was, so this module adds nothing to the mix for
// that block.
void VSTModule::processStereo(float** in, float** out, unsigned int frames, bool)
{
    RenderGate::Scope gate(_renderGate);
    if (gate.entered())
        renderAudio(in, out, frames, false);
}

void VSTModule::processStereoReplacing(float** in, float** out, unsigned int frames)
{
    bool written = false;
    {
        RenderGate::Scope gate(_renderGate);
        written = gate.entered() && renderAudio(in, out, frames, true);
    }
    // The caller expects out to be overwritten, so a block that was not rendered must become
    // silence rather than keep old samples. The gate is already released here, as clearing needs
    // none of the module's buffers.
    if (!written && out != nullptr)
        clearStereo(out, frames);
}

void VSTModule::processMIDIStereo(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames,
                                  bool)
{
    renderMIDI(events, in, out, frames, false);
}

void VSTModule::processMIDIStereoReplacing(std::vector<MIDIEvent>& events, float** in, float** out,
                                           unsigned int frames)
{
    if (!renderMIDI(events, in, out, frames, true) && out != nullptr)
        clearStereo(out, frames);
}

bool VSTModule::renderMIDI(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames,
                           bool replacing)
{
    // Held until renderAudio returns, so the events and the audio of one block meet the same
    // plug-in setup. That is why the gate is entered here and not in the two callers.
    RenderGate::Scope gate(_renderGate);
    if (!gate.entered() || !_initialized.load() || !_vstEvents)
        return false;
    size_t count = events.size();
    if (count > kMaxEvents) {
        // The exchange lets only the first oversized block log, so a steady flood of events does
        // not fill the log from the rendering thread.
        if (!_eventsCapped.exchange(true))
            ORV_LOG_E("VST: " << getName() << " got " << count << " events in one block; only the first "
                              << kMaxEvents << " are delivered");
        count = kMaxEvents;
    }
    const VstInt32 lastFrame = frames > 0 ? static_cast<VstInt32>(frames - 1) : 0;
    for (size_t i = 0; i < count; ++i) {
        const MIDIEvent& source = events[i];
        VstMidiEvent& event = _midiEvents[i];
        event = VstMidiEvent{};
        event.type = kVstMidiType;
        event.byteSize = sizeof(VstMidiEvent);
        // Keeps the offset inside the block: with 512 frames, -3 becomes 0 and 600 becomes 511. A
        // block of no frames gives 0.
        event.deltaFrames = std::clamp<VstInt32>(source.sampleOffset, 0, lastFrame);
        event.midiData[0] = static_cast<char>(source.status);
        event.midiData[1] = static_cast<char>(source.data1);
        event.midiData[2] = static_cast<char>(source.data2);
        // The list holds pointers into _midiEvents, so that storage must not move once they are
        // set.
        _vstEvents->events[i] = reinterpret_cast<VstEvent*>(&event);
    }
    _vstEvents->numEvents = static_cast<VstInt32>(count);
    _vstEvents->reserved = 0;
    try {
        // An empty list is normally not sent; _processEventsAlways is for the case where the
        // plug-in is to get the call in every block.
        if (!_bypassed.load() && (count > 0 || _processEventsAlways))
            dispatchVST(effProcessEvents, 0, 0, _vstEvents->vst(), 0.0f, true);
    } catch (const std::exception& fault) {
        bypassAfterFault(fault.what());
        // The audio step is skipped for this block, so a replacing caller clears out. Following
        // blocks take the bypass branch in renderPart.
        return false;
    } catch (...) {
        bypassAfterFault(nullptr);
        return false;
    }
    return renderAudio(in, out, frames, replacing);
}

bool VSTModule::renderAudio(float** in, float** out, unsigned int frames, bool replacing)
{
    // Each refusal comes before anything is written to out, which lets the replacing callers take
    // false as the signal to clear it.
    if (!_initialized.load() || _ioSuspended.load() || out == nullptr)
        return false;
    // Blocks longer than the buffers are rendered in parts.
    while (frames > _bufferFrames && _bufferFrames > 0) {
        renderPart(in, out, _bufferFrames, replacing);
        in = in ? shiftPair(in, _inPart, _bufferFrames) : nullptr;
        out = shiftPair(out, _outPart, _bufferFrames);
        frames -= _bufferFrames;
    }
    renderPart(in, out, frames, replacing);
    return true;
}

// The moved pointers go into the module's own part array, so the caller's pointer array is not
// changed. From the second step on, pair and part are the same array, which works because each
// entry is read before it is written.
float** VSTModule::shiftPair(float** pair, float* (&part)[2], unsigned int frames)
{
    part[0] = pair[0] + frames;
    part[1] = pair[1] + frames;
    return part;
}

void VSTModule::renderPart(float** in, float** out, unsigned int n, bool replacing)
{
    if (n == 0)
        return;
    if (_bypassed.load()) {
        for (int c = 0; c < 2; ++c) {
            if (in == nullptr)
                std::fill(out[c], out[c] + n, 0.0f);
            else if (in[c] != out[c])
                std::memmove(out[c], in[c], n * sizeof(float));
        }
        return;
    }
    PairMixer mixer(out, n, replacing);
    try {
        float** inputs = _inputs.data();
        if (in != nullptr) {
            // Writing over out, the caller's input is scratch it no longer
            // needs: the plug-in reads it in place instead of a copy.
            const int given = std::min(_inputs.channels(), 2);
            if (replacing) {
                inputs = _inputs.lend(in, given);
            } else {
                for (int c = 0; c < given; ++c)
                    std::memcpy(_inputs.channel(c), in[c], n * sizeof(float));
            }
            for (int c = given; c < _inputs.channels(); ++c)
                std::fill(_inputs.channel(c), _inputs.channel(c) + n, 0.0f);
        }
        // The accumulating _process adds to what the outputs hold, so leftovers of the last block
        // would be heard again. It also yields silence when neither process function is set.
        for (int c = 0; c < _outputs.channels(); ++c)
            std::fill(_outputs.channel(c), _outputs.channel(c) + n, 0.0f);
        const auto frames = static_cast<VstInt32>(n);
        if ((_effect->flags & effFlagsCanReplacing) != 0 && _processReplacing != nullptr)
            _processReplacing(_effect, inputs, _outputs.data(), frames);
        else if (_process != nullptr)
            _process(_effect, inputs, _outputs.data(), frames);
        // Further outputs are folded into the pair by parity: with six, channels 0, 2 and 4 go to
        // side 0 and 1, 3 and 5 to side 1.
        for (int c = 0; c < _outputs.channels(); ++c)
            mixer.mix(c % 2, _outputs.channel(c), n);
    } catch (const std::exception& fault) {
        bypassAfterFault(fault.what());
    } catch (...) {
        bypassAfterFault(nullptr);
    }
    // Placed after the handlers so that the mixer is finished after a fault as well.
    mixer.finish();
}

void VSTModule::bypassAfterFault(const char* what)
{
    // Only the call that turns the bypass on reports it; a fault found while already bypassed adds
    // no second message or event.
    if (_bypassed.exchange(true))
        return;
    if (what != nullptr)
        nagDev(false, std::string("caused a ") + what + " and will be set to bypass!!");
    else
        nagDev(false, "caused an unknown exception and will be set to bypass!!");
    if (_context != nullptr) {
        const EngineEventChunk chunk = EngineEventChunk::pluginBypassed(_busID, _slotID, isInStrip());
        _context->pushEvent(kEngineEventPluginBypassed, &chunk);
    }
}

}  // namespace orvane
