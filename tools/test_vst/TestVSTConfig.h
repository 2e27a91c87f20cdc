#pragma once

#include <string>
#include <vector>

#include "modules/VSTInterface.h"
#include "test_vst/TestVSTEditor.h"

// What one copy of the test plug-in does, chosen by the words of its file
// name: the stem split at '-', '_', '.' and ' ' ("Drums-synth-latency64.so" has
// the words Drums, synth and latency64). A word is a behaviour's name,
// optionally followed by a number ("latency64", "id1234"); words that name no
// behaviour are ignored, so a copy may carry any name besides its words.
namespace orvane::testvst {

struct ShellIdentity {
    VstInt32 id;
    std::string name;
};

enum class ShellAnswers {
    None,      // not a shell
    Listed,    // the identities, then 0
    Repeating, // the identities over and over, never 0
    Endless,   // a new id at every request, never 0
};

enum class Fault {
    None,
    Throw,  // throws std::runtime_error
    Abort,  // abort(): the process dies
};

struct Config {
    std::string stem;  // the file name without ".so"
    std::string library;  // the copy's path, set by the entry point

    // Identity.
    VstInt32 uniqueID = 0;  // derived from the stem unless a word sets it
    VstInt32 category = kPlugCategEffect;
    bool synth = false;
    std::string effectName;  // the stem unless a word changes it
    std::string productName = "Orvane Test Plug-in";
    std::string vendorName = "Orvane Tests";
    bool fillNameBuffers = false;  // names fill their whole buffer, without a terminating zero

    // Shape.
    VstInt32 numInputs = 2;
    VstInt32 numOutputs = 2;
    std::vector<std::string> parameterNames{"Gain", "Mix"};
    std::vector<std::string> programNames{"Init", "Bright", "Dark"};
    // Counts the AEffect reports instead of the lists' sizes (-1: the sizes);
    // names beyond the lists read empty.
    VstInt32 reportedParams = -1;
    VstInt32 reportedPrograms = -1;
    bool programChunks = true;
    // Each program keeps parameter values of its own; effSetProgram switches them.
    bool programParameters = false;
    // What effGetChunk answers instead of the chunk.
    enum class ChunkAnswer { Chunk, NullPointer, Negative, Empty } chunkAnswer = ChunkAnswer::Chunk;
    VstInt32 initialDelay = 0;
    VstIntPtr tailSize = 0;  // what effGetTailSize answers
    EditorConfig editor;
    VstInt32 vstVersion = kVstVersion;  // what effGetVstVersion answers

    // Shells.
    ShellAnswers shell = ShellAnswers::None;
    std::vector<ShellIdentity> shellIdentities;

    // Faults of loading.
    bool nullEffect = false;  // the entry point returns null
    bool throwEntry = false;  // the entry point throws std::runtime_error
    bool badMagic = false;    // the AEffect carries a wrong magic
    bool noDispatcher = false;  // the AEffect has no dispatcher
    Fault onOpen = Fault::None;
    VstInt32 throwOpcode = -1;  // the dispatcher throws std::runtime_error for this opcode
    Fault onClose = Fault::None;
    // effOpen stops as hangProcess does, in every call.
    bool hangOpen = false;

    // Host-callback sweeps: every audioMaster opcode is asked from the entry
    // point and from effOpen (see TestVSTSweep.h).
    bool callbackSweep = false;

    // Playing (see TestVSTPlaying.h).
    bool sine = false;          // an instrument sounds a sine for its held key
    bool throwProcess = false;  // processing throws std::runtime_error
    // Processing stops in its first call: it writes <library>.hanging, then waits until
    // <library>.release exists, and goes on.
    bool hangProcess = false;
    int idleAnswers = 0;        // effIdle answers 1 this many times less one, then 0
    int processSleepMs = 0;     // every processing call sleeps this long first
    std::vector<int> notAutomatable;  // parameter indexes effCanBeAutomated answers 0 for
};

// The configuration of a copy named stem.
Config configForStem(const std::string& stem);

// One word of the table: its name, what it does, and how it changes the
// configuration (argument: the digits after the name, empty when none).
struct Behaviour {
    const char* word;
    const char* description;
    void (*apply)(Config& config, const std::string& argument);
};

const std::vector<Behaviour>& behaviours();

}  // namespace orvane::testvst
