// Presets and chunks of hosted VST plug-ins through the export: saved, ended
// and loaded by the instrument and effect opcodes, and a bank written by one
// engine process read back by another.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modules/VSTBank.h"
#include "support/ExportPlaying.h"
#include "support/PluginFolder.h"
#include "support/ScopedHome.h"
#include "support/TestHost.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn below,
// so the child starts with the environment as it stands at the moment of the spawn.
extern char** environ;

using orvane::test::TestHost;
using Bytes = std::vector<unsigned char>;

namespace {

// Members are destroyed in reverse order of declaration, so the engine in host goes first, then
// the plug-in folder, then the home folder. Keep host last, or files would be taken away under a
// living engine.
class VSTStateOpcodes : public ::testing::Test {
protected:
    // Plug-ins are put in place before the engine is built and initialized, so its list can hold
    // them. extraPlugins() is called here and not in a constructor, where the override of a
    // derived fixture would not be reached. A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        plugins.installDebian("Kars-vst.so");
        plugins.installDebian("3BandEQ-vst.so");
        for (const std::string& more : extraPlugins())
            plugins.installDebian(more);
        host = std::make_unique<TestHost>(TestHost::defaultEnginePath(), true);
        ASSERT_EQ(host->call(kOV_Engine_VST_Support_Set, nullptr, nullptr, 1), 0);
        ASSERT_EQ(host->initialize(), 0);
    }
    virtual std::vector<std::string> extraPlugins() const { return {}; }
    OVPluginUniqueID idOf(const std::string& name)
    {
        return orvane::test::scannedPluginId(*host, kOV_Engine_VST_List, name);
    }
    // Reads the values one by one through the opcodes, in parameter order, so two slots with the
    // same plug-in can be compared as whole vectors. Each value starts at -1, outside the 0 to 1
    // range of VST parameters, so a read that writes nothing stands out.
    std::vector<float> instrumentValues(int slot)
    {
        int count = 0;
        EXPECT_EQ(host->call(kOV_Engine_Instrument_Parameter_List, nullptr, &count, slot), 0);
        std::vector<float> values;
        for (int p = 0; p < count; ++p) {
            float value = -1.0f;
            EXPECT_EQ(host->call(kOV_Engine_Instrument_Parameter_Value_Get, &value, nullptr, slot, p), 0);
            values.push_back(value);
        }
        return values;
    }
    // A saved block: the save opcode's buffer copied, then its end opcode.
    Bytes save(int saveOpcode, int endOpcode, int i1, int i2 = 0)
    {
        unsigned char* data = nullptr;
        int size = 0;
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and this method
        // has to return bytes. The check after it leaves early with an empty block, which callers
        // catch by looking at the size or contents.
        EXPECT_EQ(host->call(saveOpcode, &data, &size, i1, i2), 0) << host->lastError();
        if (data == nullptr || size <= 0)
            return {};
        // The copy is made before the end opcode; the engine's pointer is not used after it.
        Bytes bytes(data, data + size);
        EXPECT_EQ(host->call(endOpcode, nullptr, nullptr, i1, i2), 0);
        // Ending the same save a second time has to fail with 1, which shows that the first end
        // really gave up the data.
        EXPECT_EQ(host->call(endOpcode, nullptr, nullptr, i1, i2), 1);
        EXPECT_EQ(host->lastError(), "No save data");
        return bytes;
    }

    orvane::test::ScopedHome home;
    orvane::test::PluginFolder plugins;
    std::unique_ptr<TestHost> host;
};

TEST_F(VSTStateOpcodes, InstrumentAndEffectStateMovesBetweenSlots)
{
    OVPluginUniqueID kars = idOf("Kars");
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Add, &kars, nullptr, 0), 0) << host->lastError();
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Add, &kars, nullptr, 1), 0) << host->lastError();
    const std::vector<float> fresh = instrumentValues(1);
    // Gives each parameter of slot 0 a value of its own: 0.2, 0.3, 0.4 and so on, which stays
    // within 1 for up to nine parameters. Distinct values would expose parameters loaded in the
    // wrong order.
    for (int p = 0; p < static_cast<int>(fresh.size()); ++p)
        ASSERT_EQ(host->call(kOV_Engine_Instrument_Parameter_Value_Set, nullptr, nullptr, 0, p, 0, 0.2f + 0.1f * p), 0);
    const std::vector<float> state = instrumentValues(0);
    // Without this difference the comparison after the load would also pass if the load did
    // nothing.
    ASSERT_NE(fresh, state);

    const Bytes bank = save(kOV_Engine_Instrument_Chunk_Save, kOV_Engine_Instrument_Chunk_Save_End, 0);
    ASSERT_GT(bank.size(), 156u);
    EXPECT_EQ(0, std::memcmp(bank.data(), "CcnK", 4));
    // The last argument is the block's length in bytes. The const_cast is needed because the call
    // takes a pointer to non-const data.
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Chunk_Load, const_cast<unsigned char*>(bank.data()), nullptr, 1, 0,
                         static_cast<int>(bank.size())),
              0)
        << host->lastError();
    EXPECT_EQ(state, instrumentValues(1));

    // A bank is no preset, and a block cut short is refused without a change.
    EXPECT_EQ(host->call(kOV_Engine_Instrument_Preset_Load, const_cast<unsigned char*>(bank.data()), nullptr, 1, 0,
                         static_cast<int>(bank.size())),
              1);
    EXPECT_EQ(host->lastError(), "Preset could not be loaded");
    // The buffer is whole; just the length passed is one byte short, so the refusal has to come
    // from comparing that length with what the block itself says.
    EXPECT_EQ(host->call(kOV_Engine_Instrument_Chunk_Load, const_cast<unsigned char*>(bank.data()), nullptr, 1, 0,
                         static_cast<int>(bank.size()) - 1),
              1);
    EXPECT_EQ(host->lastError(), "Chunk could not be loaded for this plugin");
    EXPECT_EQ(state, instrumentValues(1));

    // The effect opcodes do the same for a strip's effect.
    OVPluginUniqueID eq = idOf("3 Band EQ");
    ASSERT_EQ(host->call(kOV_Engine_Effect_Add, &eq, nullptr, -1, 0), 0) << host->lastError();
    ASSERT_EQ(host->call(kOV_Engine_Effect_Add, &eq, nullptr, -1, 1), 0) << host->lastError();
    // 0.125 is a power of two and exact in binary, so no rounding comes from the number itself. It
    // goes to parameter 1 of the effect in place 0, and is looked for later in place 1.
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_Value_Set, nullptr, nullptr, -1, 0, 1, 0.125f), 0);
    const Bytes preset = save(kOV_Engine_Effect_Preset_Save, kOV_Engine_Effect_Preset_Save_End, -1, 0);
    ASSERT_FALSE(preset.empty());
    // Bytes 8 to 11 of an fxp tell its kind: FxCk holds a list of parameter values, FPCh an opaque
    // chunk. Which one appears depends on the plug-in, so both are accepted.
    EXPECT_TRUE(std::memcmp(preset.data() + 8, "FxCk", 4) == 0 || std::memcmp(preset.data() + 8, "FPCh", 4) == 0);
    ASSERT_EQ(host->call(kOV_Engine_Effect_Preset_Load, const_cast<unsigned char*>(preset.data()), nullptr, -1, 1,
                         static_cast<int>(preset.size())),
              0)
        << host->lastError();
    float value = -1.0f;
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_Value_Get, &value, nullptr, -1, 1, 1), 0);
    EXPECT_FLOAT_EQ(0.125f, value);
}

TEST_F(VSTStateOpcodes, ABankWrittenByOneProcessIsReadByAnother)
{
    OVPluginUniqueID kars = idOf("Kars");
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Add, &kars, nullptr, 0), 0) << host->lastError();
    int count = 0;
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Parameter_List, nullptr, &count, 0), 0);
    // Falling values, 0.9, 0.7, 0.5 and so on, stay above 0 for up to five parameters. The state
    // is then read back from the engine, so that the later comparison is with what the plug-in
    // holds and not with what was sent.
    for (int p = 0; p < count; ++p)
        ASSERT_EQ(host->call(kOV_Engine_Instrument_Parameter_Value_Set, nullptr, nullptr, 0, p, 0, 0.9f - 0.2f * p), 0);
    const std::vector<float> state = instrumentValues(0);
    const Bytes bank = save(kOV_Engine_Instrument_Chunk_Save, kOV_Engine_Instrument_Chunk_Save_End, 0);
    const std::string bankFile = home.root() + "/kars.fxb";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read again.
    std::ofstream(bankFile, std::ios::binary).write(reinterpret_cast<const char*>(bank.data()),
                                                    static_cast<std::streamsize>(bank.size()));
    host.reset();  // this engine is gone before the other reads

    // The file is an fxb of the plug-in's identity.
    orvane::VSTBank file(bankFile);
    ASSERT_TRUE(file.isLoaded());
    EXPECT_EQ(kars.idB, file.getFxID());

    const std::string output = home.root() + "/values.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is the child's standard output, so the values it prints land in the file. Its
    // error messages still go to the test's own output.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {const_cast<char*>(VST_STATE_READER_CHILD), const_cast<char*>(bankFile.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number directly instead of setting errno, hence the comparison
    // with 0. The path is used as given, without a search through PATH.
    ASSERT_EQ(0, posix_spawn(&pid, VST_STATE_READER_CHILD, &actions, nullptr, argv, environ));
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // The exit status has a meaning just for a child that ended by itself, so this is asked first;
    // a crash in the child fails here.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));

    std::ifstream in(output);
    std::vector<float> read;
    for (float v; in >> v;)
        read.push_back(v);
    // Exact equality of floats holds across the text file because the child prints nine
    // significant digits, enough to restore any float. A missing or extra value fails as well,
    // since the vectors' sizes are compared too.
    EXPECT_EQ(state, read);
}

// ZynAddSubFX keeps its state as an opaque chunk: a bank moved to a second
// slot saves back the same bytes.
class VSTStateOpcodesChunk : public VSTStateOpcodes {
protected:
    std::vector<std::string> extraPlugins() const override { return {"ZynAddSubFX.so"}; }
};

TEST_F(VSTStateOpcodesChunk, AChunkPluginsBankMovesBetweenSlots)
{
    OVPluginUniqueID zyn = idOf("ZynAddSubFX");
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Add, &zyn, nullptr, 0), 0) << host->lastError();
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Add, &zyn, nullptr, 1), 0) << host->lastError();
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Parameter_Value_Set, nullptr, nullptr, 0, 0, 0, 0.3f), 0);
    const Bytes bank = save(kOV_Engine_Instrument_Chunk_Save, kOV_Engine_Instrument_Chunk_Save_End, 0);
    ASSERT_GT(bank.size(), 160u);
    // FBCh marks a bank that carries an opaque chunk, so this confirms that the plug-in takes the
    // chunk path and not the one with single parameter values.
    EXPECT_EQ(0, std::memcmp(bank.data() + 8, "FBCh", 4));
    ASSERT_EQ(host->call(kOV_Engine_Instrument_Chunk_Load, const_cast<unsigned char*>(bank.data()), nullptr, 1, 0,
                         static_cast<int>(bank.size())),
              0)
        << host->lastError();
    EXPECT_EQ(bank, save(kOV_Engine_Instrument_Chunk_Save, kOV_Engine_Instrument_Chunk_Save_End, 1));
}

}  // namespace
