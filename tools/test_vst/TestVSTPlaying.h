#pragma once

#include <cstddef>

#include "modules/VSTInterface.h"

// What the test plug-in does while a host plays it, beside its identity:
// a journal of the dispatcher requests it got, a sine voice for instruments,
// and requests a test makes through effVendorSpecific so that the plug-in
// calls its host back (IO change, automation, a renamed parameter).
//
// Tests read a copy's journal, its count of one opcode and the frames of the
// events it got last through the exported
//   const VstInt32* orvaneTestVSTJournal(size_t* count)
//   size_t orvaneTestVSTOpcodeCount(VstInt32 opcode)
//   const VstInt32* orvaneTestVSTEventFrames(size_t* count)
// (dlopen of the copy's path with RTLD_NOLOAD, then dlsym).
namespace orvane::testvst {

// effVendorSpecific indexes of the requests; value carries the argument.
constexpr VstInt32 kIOChangeVendorIndex = vstFourCC('O', 'T', 'i', 'o');   // numInputs = value, then audioMasterIOChanged
constexpr VstInt32 kAutomateVendorIndex = vstFourCC('O', 'T', 'a', 'u');   // audioMasterAutomate(value, opt)
constexpr VstInt32 kRenameVendorIndex = vstFourCC('O', 'T', 'r', 'n');     // parameter value is named "Renamed"
constexpr VstInt32 kNeedIdleVendorIndex = vstFourCC('O', 'T', 'n', 'i');   // audioMasterNeedIdle
constexpr VstInt32 kTailVendorIndex = vstFourCC('O', 'T', 't', 'l');       // effGetTailSize answers value from now on
constexpr VstInt32 kOutputsChangeVendorIndex = vstFourCC('O', 'T', 'o', 'u');  // numOutputs = value, then audioMasterIOChanged
constexpr VstInt32 kParamCountVendorIndex = vstFourCC('O', 'T', 'p', 'c');     // numParams = value, without a word to the host
constexpr VstInt32 kLatencyVendorIndex = vstFourCC('O', 'T', 'l', 't');        // initialDelay = value, then audioMasterIOChanged

using JournalQuery = const VstInt32* (*)(size_t* count);
constexpr const char* kJournalQueryName = "orvaneTestVSTJournal";

// Every dispatcher opcode the copy received, in order (bounded; the oldest
// stay), and how often each opcode came (unbounded).
void journalRecord(VstInt32 opcode);
const VstInt32* journalEntries(size_t* count);
size_t opcodeCount(VstInt32 opcode);

using OpcodeCountQuery = size_t (*)(VstInt32 opcode);
constexpr const char* kOpcodeCountQueryName = "orvaneTestVSTOpcodeCount";

// The deltaFrames of the events of the last effProcessEvents (at most
// kMaxRecordedEvents of them), copied into frames; answers how many.
constexpr size_t kMaxRecordedEvents = 64;
void eventsRecord(const VstEvents* events);
size_t eventFrames(VstInt32* frames, size_t room);

using EventFramesQuery = size_t (*)(VstInt32* frames, size_t room);
constexpr const char* kEventFramesQueryName = "orvaneTestVSTEventFrames";

// One voice: a sine at the last held key's pitch (equal temperament, A4 at
// 440 Hz), amplitude 0.25, started and stopped at the events' frames.
class SineVoice {
public:
    void setSampleRate(float rate) { _rate = rate > 0.0f ? rate : 44100.0f; }
    void take(const VstEvents* events);
    // Adds the voice into every output channel for frames samples.
    void render(float** outputs, VstInt32 channels, VstInt32 frames, bool accumulate);

private:
    struct Change {
        VstInt32 frame;
        int key;  // -1: note off
    };
    static constexpr size_t kMaxChanges = 256;
    Change _changes[kMaxChanges] {};
    size_t _changeCount = 0;
    int _key = -1;
    double _phase = 0.0;
    float _rate = 44100.0f;
};

}  // namespace orvane::testvst
