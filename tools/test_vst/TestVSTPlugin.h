#pragma once

#include <memory>
#include <vector>

#include "test_vst/TestVSTConfig.h"
#include "test_vst/TestVSTPlaying.h"
#include "test_vst/TestVSTSweep.h"

// One instance of the test plug-in: an AEffect whose answers follow its
// Config. Created by the entry point, deleted by effClose.
//
// Threads: the dispatcher and the parameter calls on the host's thread; the
// process calls on the host's render thread, reading parameters the host's
// thread may write (plain floats, as plug-ins do).
namespace orvane::testvst {

class TestPlugin {
public:
    TestPlugin(const Config& config, audioMasterCallback host);

    TestPlugin(const TestPlugin&) = delete;
    TestPlugin& operator=(const TestPlugin&) = delete;

    AEffect* effect() { return &_effect; }

    // Asks the host every audioMaster opcode and records the answers.
    void sweepCallbacks(SweepMoment moment);

private:
    static TestPlugin* from(AEffect* effect);
    static VstIntPtr dispatcherProc(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                    float opt);
    static void processReplacingProc(AEffect* effect, float** inputs, float** outputs, VstInt32 frames);
    static void processAccumulatingProc(AEffect* effect, float** inputs, float** outputs, VstInt32 frames);
    static void setParameterProc(AEffect* effect, VstInt32 index, float value);
    static float getParameterProc(AEffect* effect, VstInt32 index);

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    // The vendor requests of TestVSTPlaying.h; false for any other index.
    bool playingRequest(VstInt32 index, VstIntPtr value, float opt);
    void process(float** inputs, float** outputs, VstInt32 frames, bool accumulate);
    VstIntPtr nextShellIdentity(char* name);
    VstIntPtr canDo(const char* text) const;
    VstIntPtr writeName(void* ptr, const std::string& text, size_t hostBuffer) const;
    VstIntPtr getChunk(void** data);
    VstIntPtr setChunk(const void* data, VstIntPtr size);
    void becomeShellIdentity();

    Config _config;
    SineVoice _voice;
    int _idleCalls = 0;
    audioMasterCallback _host;
    AEffect _effect {};
    std::vector<float> _parameters;
    VstInt32 _program = 0;
    // With programParameters: the values of every program, the current one's in _parameters.
    std::vector<std::vector<float>> _programValues;
    std::unique_ptr<TestEditor> _editor;
    std::vector<char> _chunk;
    size_t _shellNext = 0;
    VstInt32 _endlessNext = 1;
    bool _hung = false;  // hangProcess: the first call has hung
};

// The record of the last sweep at a moment; null for a moment out of range.
const TestVSTSweep* sweepRecord(int moment);

// Every instance alive, so that instances a host never closes stay reachable.
std::vector<TestPlugin*>& liveInstances();

}  // namespace orvane::testvst
