#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneEngine.h"
#include "support/ScopedLog.h"

namespace orvane::test {

// One call of the host callback, with copies of what its pointers showed during the call.
struct CallbackCall {
    int code = 0;
    void* a = nullptr;
    void* b = nullptr;
    int i1 = 0;
    int i2 = 0;
    int i3 = 0;
    float f = 0.0f;
    void* userData = nullptr;
    std::thread::id thread;
    std::string text;        // a as a zero-terminated text (codes 6 and 27)
    int width = 0;           // *a and *b of code 10
    int height = 0;
    std::vector<float> loads;  // the worker loads of code 14
};

// One call of the process function.
struct ProcessCall {
    double blockMs = 0.0;
    int frames = 0;
    bool hasInput = false;
    std::thread::id thread;
};

// A host as a test needs one: loads the engine with dlopen (RTLD_LOCAL), keeps every host
// callback it receives, answers the name requests and calls engineOpcode.
class TestHost {
public:
    // Loads the engine at soPath. privateCopy loads a copy of the file, so that this host gets an
    // engine image (and singletons) of its own even when another host loaded the same file.
    explicit TestHost(const std::string& soPath = defaultEnginePath(), bool privateCopy = false);
    ~TestHost();  // shuts the engine down, as a quitting host does

    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    static std::string defaultEnginePath();

    int call(int opcode, void* a = nullptr, void* b = nullptr, int i1 = 0, int i2 = 0, int i3 = 0, float f = 0.0f);

    // kOV_Engine_Initialize with this host's callback and this host as its user data.
    int initialize(int sendBuses = 2, int positions = 4);
    int shutdown() { return call(kOV_Engine_Shutdown); }
    // kOV_Engine_ProcessFunction_Set with this host's process function.
    int installProcessFunction();

    // The texts written for callback codes 11 and 13; an empty text answers nothing.
    void setApplicationName(const std::string& name) { _applicationName = name; }
    void setCompanyName(const std::string& name) { _companyName = name; }

    // Called inside each process call, on the audio thread, to fill the block.
    using ProcessHook = std::function<void(OVMIDIEvents*, OVSyncInfo*, double, int, float**, float**, float**)>;
    void setProcessHook(ProcessHook hook);

    // The word written for callback code 12 (the ReWire transport requests).
    void setTransportRequestWord(int word) { _transportRequestWord.store(word); }

    std::string version();
    // kOV_Engine_LastError_Get; "" when the engine holds none.
    std::string lastError();

    std::vector<CallbackCall> callbacks() const;
    std::vector<CallbackCall> callbacksWithCode(int code) const;
    void clearCallbacks();
    // Waits until at least count callbacks with the code arrived.
    bool waitForCallback(int code, std::size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    std::vector<ProcessCall> processCalls() const;
    std::size_t processCallCount() const;
    bool waitForProcessCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    OVEngineOpcodeFunction entry() const { return _engineOpcode; }

private:
    static int hostCallback(int code, void* a, void* b, int i1, int i2, int i3, float f, void* userData);
    static void processFunction(OVMIDIEvents* events, OVSyncInfo* sync, double blockMs, int frames, float** in,
                                float** mixA, float** mixB, void* userData);
    void record(CallbackCall call);

    void* _handle = nullptr;
    std::unique_ptr<ScratchDir> _privateCopy;
    OVEngineOpcodeFunction _engineOpcode = nullptr;
    std::string _applicationName;
    std::string _companyName;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<CallbackCall> _callbacks;
    std::vector<ProcessCall> _processCalls;
    ProcessHook _processHook;
    std::atomic<int> _transportRequestWord{0};
};

}  // namespace orvane::test
