// The test plug-in's own contract, which the engine's VST tests build on:
// the file-name words give the identity, shape and faults they name.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "modules/VSTInterface.h"
#include "support/ScopedLog.h"
#include "support/TestVSTPlugins.h"
#include "test_vst/TestVSTSweep.h"

using namespace orvane::test;
using namespace orvane::testvst;

namespace {

VstInt32 g_currentId = 0;  // what the host answers to audioMasterCurrentId

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    if (opcode == audioMasterVersion)
        return kVstVersion;
    if (opcode == audioMasterCurrentId)
        return g_currentId;
    // Other requests get 0, the usual answer of a host that does not support an opcode.
    return 0;
}

// Loads a copy named name and calls its entry point. The library stays
// loaded: every copy has a name of its own.
struct Copy {
    void* library = nullptr;
    AEffect* effect = nullptr;

    Copy(const ScratchDir& dir, const std::string& name, TestVSTEntry entry = TestVSTEntry::Both)
    {
        const std::string path = installTestVST(dir.path(), name, entry);
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            throw std::runtime_error(dlerror());
        // Looks up "main", so entry must be a variant that exports it; TestVSTEntry::None does not
        // fit here.
        auto main = reinterpret_cast<VSTPluginMainProc>(dlsym(library, "main"));
        effect = main(&host);
    }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, 0.0f);
    }
    std::string text(VstInt32 opcode)
    {
        // Zero-filled, so an opcode that writes nothing reads as an empty text.
        char buffer[512] = {};
        dispatch(opcode, 0, 0, buffer);
        return buffer;
    }
};

}  // namespace

TEST(TestVST, WordsOfTheFileName)
{
    ScratchDir dir;
    struct Case {
        std::string name;
        VstInt32 category;
        bool synth;
        VstInt32 inputs;
        VstInt32 uniqueID;  // 0: derived from the name
        VstInt32 delay;
    };
    // The rows cover both separators, "-" and "_", and words with and without a number: "latency"
    // alone means a delay of 64, "latency300" one of 300. A synth has no inputs, the other kinds
    // two.
    const Case cases[] = {
        {"Plain.so", kPlugCategEffect, false, 2, 0, 0},
        {"Keys-synth-id77.so", kPlugCategSynth, true, 0, 77, 0},
        {"Fx_effect_latency.so", kPlugCategEffect, false, 2, 0, 64},
        {"Fx-latency300-idle.so", kPlugCategEffect, false, 2, 0, 300},
        {"Many-shell-id9.so", kPlugCategShell, false, 2, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Copy copy(dir, c.name);
        ASSERT_NE(copy.effect, nullptr);
        EXPECT_EQ(copy.effect->magic, kEffectMagic);
        EXPECT_EQ(copy.dispatch(effGetPlugCategory), c.category);
        EXPECT_EQ((copy.effect->flags & effFlagsIsSynth) != 0, c.synth);
        EXPECT_EQ(copy.effect->numInputs, c.inputs);
        EXPECT_EQ(copy.effect->numOutputs, 2);
        if (c.uniqueID != 0)
            EXPECT_EQ(copy.effect->uniqueID, c.uniqueID);
        else
            EXPECT_GT(copy.effect->uniqueID, 0);
        EXPECT_EQ(copy.effect->initialDelay, c.delay);
        // Only the three characters of ".so" are cut off, so the words stay part of the effect's
        // name.
        EXPECT_EQ(copy.text(effGetEffectName), c.name.substr(0, c.name.size() - 3));
        EXPECT_EQ(copy.text(effGetVendorString), "Orvane Tests");
        copy.dispatch(effClose);
    }
    // Neither name has an id word, so the IDs come from the names and must differ for the engine
    // to tell the copies apart.
    Copy a(dir, "Same.so"), b(dir, "Other.so");
    EXPECT_NE(a.effect->uniqueID, b.effect->uniqueID);
}

TEST(TestVST, ShellListsItsIdentitiesAndBecomesTheOneTheHostNames)
{
    ScratchDir dir;
    g_currentId = 0;
    Copy shell(dir, "Bag-shell.so");
    std::string names;
    // Each call hands out the next identity, and 0 ends the list. The -5 entry shows that a
    // negative ID is a valid one and must not end the loop.
    for (;;) {
        char name[128] = {};
        const VstIntPtr id = shell.dispatch(effShellGetNextPlugin, 0, 0, name);
        if (id == 0)
            break;
        names += std::to_string(id) + "=" + name + ";";
    }
    EXPECT_EQ(names, "300=Shell Sub C;-5=Shell Sub Negative;200=Shell Sub B;");

    // Must be set before the copy is made, because the constructor calls the entry point and the
    // identity is chosen there. It goes back to 0 afterwards, so that the global does not affect
    // copies loaded later.
    g_currentId = -5;
    Copy sub(dir, "Bag2-shell.so");
    g_currentId = 0;
    EXPECT_EQ(sub.effect->uniqueID, -5);
    EXPECT_EQ(sub.dispatch(effGetPlugCategory), kPlugCategEffect);
    EXPECT_EQ(sub.text(effGetEffectName), "Shell Sub Negative");
}

TEST(TestVST, FaultsOfLoading)
{
    ScratchDir dir;
    EXPECT_EQ(Copy(dir, "N-nulleffect.so").effect, nullptr);
    EXPECT_NE(Copy(dir, "M-badmagic.so").effect->magic, kEffectMagic);
    // This copy loads normally; the exception comes only from the dispatch call, so construction
    // stays outside the EXPECT_THROW.
    Copy open(dir, "T-throwopen.so");
    EXPECT_THROW(open.dispatch(effOpen), std::runtime_error);
    Copy close(dir, "C-throwclose.so");
    EXPECT_THROW(close.dispatch(effClose), std::runtime_error);
    // Here the entry point itself throws, which makes the Copy constructor throw, so construction
    // belongs inside the check.
    EXPECT_THROW(Copy(dir, "E-throwentry.so"), std::runtime_error);
    // The number in the word selects the opcode that throws: effSetProgram is 2, while
    // effGetProgram, 3, still answers.
    Copy op(dir, "P-throwop2.so");
    EXPECT_THROW(op.dispatch(effSetProgram), std::runtime_error);
    EXPECT_EQ(op.dispatch(effGetProgram), 0);
    // A death test runs its statement in a child process, so the abort ends that child and not the
    // test program.
    EXPECT_DEATH(Copy(dir, "A-abort.so").dispatch(effOpen), "");
}

TEST(TestVST, CallbackSweepRecordsTheHostsAnswers)
{
    ScratchDir dir;
    Copy copy(dir, "S-callbacks.so");
    // Looked up in this copy's own library, so the counts below belong to this copy alone.
    auto query = reinterpret_cast<SweepQuery>(dlsym(copy.library, kSweepQueryName));
    ASSERT_NE(query, nullptr);
    // The constructor has already called the entry point, so one sweep is on record before the
    // first dispatch.
    EXPECT_EQ(query(kSweepAtEntry)->runs, 1);
    // Answers are indexed by the opcode asked, so this entry holds what host() returned for
    // audioMasterVersion.
    EXPECT_EQ(query(kSweepAtEntry)->answers[audioMasterVersion], kVstVersion);
    EXPECT_FALSE(query(kSweepAtEntry)->wasReady);
    copy.dispatch(effOpen);
    EXPECT_EQ(query(kSweepAtOpen)->runs, 1);
    // The vendor opcode with this index runs a sweep on demand, and the 1 it returns tells the
    // caller that the request was handled.
    EXPECT_EQ(copy.dispatch(effVendorSpecific, kSweepVendorIndex), 1);
    EXPECT_EQ(query(kSweepOnRequest)->runs, 1);
    // kSweepMoments is not itself a moment, so the query must answer null instead of a record.
    EXPECT_EQ(query(kSweepMoments), nullptr);
    copy.dispatch(effClose);
}
