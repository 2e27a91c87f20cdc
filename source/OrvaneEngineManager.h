#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "OpcodeFamily.h"
#include "OrvaneEngine.h"
#include "base/Singleton.h"
#include "base/Thread.h"

class ConsoleLogger;

namespace orvane {

class Instance;

// The engine's own state behind the export: host callback and process function, engine folder,
// log, context, mode flags and the last-error text. Dispatches every opcode to its handler and
// sends the host its notifications.
class EngineManager : public Singleton<EngineManager> {
public:
    EngineManager();
    ~EngineManager() override;

    EngineManager(const EngineManager&) = delete;
    EngineManager& operator=(const EngineManager&) = delete;

    // The dispatcher: 3 for numbers without a handler.
    int opcode(OV_ENGINE_OPCODE opcode, void* a, void* b, int i1, int i2, int i3, float f);

    // The name of an opcode with an entry in the table, null for unassigned and reserved numbers.
    static const char* opcodeName(int opcode);

    void setLastError(const std::string& text);
    // The text of a shut-down that answered 1 outlives the engine manager the export then deletes:
    // the next engine manager starts with it (host's thread).
    void carryLastErrorOver();
    bool getAppSupportPath(std::string& out) const;
    // Why the engine has no folder after setAppSupportPath failed ("" while it has one).
    const std::string& engineFolderFailure() const { return _engineFolderFailure; }
    bool isReWireMode() const { return _reWireMode; }
    bool isInitialized() const { return _initialized; }
    bool supportsVST() const { return _supportsVST; }
    void setSupportsVST(bool on) { _supportsVST = on; }
    Instance* context() const { return _context.get(); }
    // Whether the context plays (read under its play/stop lock).
    bool isPlaying();
    void setAppSupportPath(const std::string& company, const std::string& application);
    void createLogger();

    // Host notifications; each does nothing while no host callback is stored.
    void graphLatencyChanged(float ms);
    void graphTailChanged(float ms);
    void beginPluginScan(OV_PLUGIN_API api);
    void progressPluginScan(OV_PLUGIN_API api, int index, int total, const std::string& text);
    void endPluginScan(OV_PLUGIN_API api);
    void instrumentWindowSizeChanged(int slot, int width, int height);
    void effectWindowSizeChanged(int bus, int position, int width, int height);
    void hostTransportRequests(int* requests);
    // Stops playback, gives the context and the graph the new rate and block
    // size, tells the host (code 19) and plays again when it played. False
    // when a stop or a block did not end: everything stays as it was (an E
    // line).
    bool resetDSPInfo(unsigned int sampleRate, unsigned int bufferSize);
    void effectParameterValueChanged(int bus, int position, unsigned int id, float value);
    void instrumentParameterValueChanged(int slot, unsigned int id, float value);
    void effectParameterListChanged(int bus, int position);
    void instrumentParameterListChanged(int slot);
    // An effect of a strip (inStrip; bus -1 the master strip) or the instrument in slot.
    void pluginBypassed(int bus, int slot, bool inStrip);
    void selectedAudioDeviceUnavailable();
    void audioStopped();
    void audioDeviceListChanged();
    void deviceSampleRateChanged(int kind, int rate);
    void notifyInitialization(int category, int subCategory, int status, const char* text);

    // Stores the host's callback or process function with its user data (null
    // forgets it). The user data is stored first, so a reader never pairs a new
    // function with old data.
    void setHostCallback(OVHostCallback callback, void* userData)
    {
        _callbackUserData.store(userData, std::memory_order_release);
        _hostCallback.store(callback, std::memory_order_release);
    }
    void setProcessFunction(OVProcessFunction function, void* userData)
    {
        _processUserData.store(userData, std::memory_order_release);
        _processFunction.store(function, std::memory_order_release);
    }

    // Calls the host's process function for one block; nothing while none is stored.
    void hostProcess(OVMIDIEvents* events, OVSyncInfo* sync, double blockMs, int frames, float** in,
                     float** mixA, float** mixB);
    // Whether the calling thread is inside the host's process function.
    bool inProcessFunction() const
    {
        return _processThread.load(std::memory_order_acquire) == std::this_thread::get_id();
    }

private:
    enum class EntryLog { No, Yes };
    // Engine: the handler uses what Initialize creates and answers 1 while the engine is down.
    enum class Needs { Any, Engine };
    struct OpcodeEntry {
        OpcodeHandler handler = nullptr;
        const char* name = nullptr;
        EntryLog log = EntryLog::No;
        Needs needs = Needs::Any;
    };
    static constexpr int kOpcodeCount = OV_ENGINE_OPCODE_LAST - OV_ENGINE_OPCODE_FIRST + 1;
    using OpcodeTable = std::array<OpcodeEntry, kOpcodeCount>;
    static const OpcodeTable& opcodeTable();
    static const OpcodeEntry* findEntry(int opcode);
    // The table's form of one of the manager's own handlers.
    template <int (EngineManager::*Handler)(const OpcodeArgs&)>
    static int ownHandler(EngineManager& engine, const OpcodeArgs& args)
    {
        return (engine.*Handler)(args);
    }

    void callHost(OV_HOST_CALLBACK_CODE code, void* a = nullptr, void* b = nullptr, int i1 = 0, int i2 = 0,
                  int i3 = 0, float f = 0.0f);

    void decideReWireMode(int& sampleRate, int& bufferSize);
    // Asks the host for its application (code 11) or company name (code 13); empty keeps name.
    void askHostName(OV_HOST_CALLBACK_CODE code, std::string& name);

    // Handlers of the lifecycle and engine-wide settings opcodes; every other family has its own
    // file (OpcodeTable.cpp lists them).
    int opUserFolderSet(const OpcodeArgs& args);
    int opVersion(const OpcodeArgs& args);
    int opInitialize(const OpcodeArgs& args);
    int opProcessFunctionSet(const OpcodeArgs& args);
    int opShutdown(const OpcodeArgs& args);
    int opIdle(const OpcodeArgs& args);
    int opVSTDebugSet(const OpcodeArgs& args);
    int opOfflineSet(const OpcodeArgs& args);
    int opDelayCompensationSet(const OpcodeArgs& args);
    int opReWireModeGet(const OpcodeArgs& args);
    int opReWireLockFileDelete(const OpcodeArgs& args);
    int opReWireSettingsGet(const OpcodeArgs& args);
    int opLastErrorGet(const OpcodeArgs& args);

    static std::string& carriedLastError();

    std::string _engineFolder;
    std::string _engineFolderFailure;
    std::atomic<OVHostCallback> _hostCallback{nullptr};
    std::atomic<OVProcessFunction> _processFunction{nullptr};
    std::atomic<void*> _callbackUserData{nullptr};
    std::atomic<void*> _processUserData{nullptr};
    std::atomic<std::thread::id> _processThread{};  // the thread in the process function
    std::unique_ptr<ConsoleLogger> _log;
    std::unique_ptr<Instance> _context;
    bool _initialized = false;
    bool _reWireMode = false;
    float _workerLoads[16] = {};
    bool _supportsVST = false;
    int _savedSampleRate = 0;
    Mutex _lastErrorLock{"LastError"};
    std::string _lastError;
};

}  // namespace orvane
