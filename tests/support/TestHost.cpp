/*
 * Loads the engine library at run time and drives it through its engineOpcode function, as a host
 * program would. Requests go out through call; the engine comes back through the static
 * hostCallback and processFunction, which find their TestHost in the user data. Both record what
 * they receive under _mutex and then signal _changed, on which the waiting methods sleep. Tests
 * can therefore wait for calls made on engine threads.
 */
#include "support/TestHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace orvane::test {

namespace {

// The host whose Initialize is running, for callbacks that carry no user data. There is one slot
// for the process, so hosts must not initialise at the same time.
std::atomic<TestHost*> s_initializingHost{nullptr};

}  // namespace

std::string TestHost::defaultEnginePath()
{
    return ORVANE_ENGINE_SO;
}

TestHost::TestHost(const std::string& soPath, bool privateCopy)
{
    std::string path = soPath;
    if (privateCopy) {
        // dlopen returns the library already loaded when it is given the same file again. A copy
        // is a different file, so it gets global state of its own.
        _privateCopy = std::make_unique<ScratchDir>();
        path = _privateCopy->path() + "/" + std::filesystem::path(soPath).filename().string();
        std::filesystem::copy_file(soPath, path);
    }
    // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps the
    // library's symbols from serving libraries loaded afterwards.
    _handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (privateCopy) {
        // The mapping outlives the file: nothing is left behind when the test process ends abruptly.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    if (_handle == nullptr)
        throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    _engineOpcode = reinterpret_cast<OVEngineOpcodeFunction>(dlsym(_handle, "engineOpcode"));
    // A constructor that throws never reaches the destructor, so its shutdown call cannot run
    // through a null pointer.
    if (_engineOpcode == nullptr) {
        throw std::runtime_error("engineOpcode not found in " + path);
    }
}

TestHost::~TestHost()
{
    // As a quitting host: shut down, which deletes the engine manager even when never initialised.
    // The library stays loaded: the engine's self-deleting threads may still be on their way out.
    call(kOV_Engine_Shutdown);
}

int TestHost::call(int opcode, void* a, void* b, int i1, int i2, int i3, float f)
{
    return _engineOpcode(opcode, a, b, i1, i2, i3, f);
}

int TestHost::initialize(int sendBuses, int positions)
{
    // Must be set before the call, because the engine asks for the names while it runs.
    s_initializingHost.store(this);
    const int result =
        call(kOV_Engine_Initialize, reinterpret_cast<void*>(&TestHost::hostCallback), this, sendBuses, positions);
    s_initializingHost.store(nullptr);
    return result;
}

int TestHost::installProcessFunction()
{
    return call(kOV_Engine_ProcessFunction_Set, reinterpret_cast<void*>(&TestHost::processFunction), this);
}

void TestHost::setProcessHook(ProcessHook hook)
{
    // processFunction copies the hook under this same lock. A block that already has its copy may
    // still run the old hook after this returns.
    std::lock_guard<std::mutex> lock(_mutex);
    _processHook = std::move(hook);
}

std::string TestHost::version()
{
    char text[OV_VERSION_FIELD_SIZE] = {};
    if (call(kOV_Engine_Version, text) != 0)
        return {};
    // strnlen stops at the end of the field, so a text that fills it without a terminator is still
    // read within bounds.
    return std::string(text, strnlen(text, sizeof text));
}

std::string TestHost::lastError()
{
    char text[OV_LAST_ERROR_FIELD_SIZE] = {};
    // A failed query gives an empty string, which looks the same as an empty error text.
    if (call(kOV_Engine_LastError_Get, text) != 0)
        return {};
    return std::string(text, strnlen(text, sizeof text));
}

std::vector<CallbackCall> TestHost::callbacks() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _callbacks;
}

std::vector<CallbackCall> TestHost::callbacksWithCode(int code) const
{
    std::vector<CallbackCall> found;
    std::lock_guard<std::mutex> lock(_mutex);
    std::copy_if(_callbacks.begin(), _callbacks.end(), std::back_inserter(found),
                 [code](const CallbackCall& call) { return call.code == code; });
    return found;
}

void TestHost::clearCallbacks()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _callbacks.clear();
}

bool TestHost::waitForCallback(int code, std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(_mutex);
    // Counts all callbacks recorded since the last clearCallbacks, so those that came before the
    // wait count too. The lock is released while waiting, and the result is false if the count is
    // not reached in time.
    return _changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(_callbacks.begin(), _callbacks.end(),
                                                      [code](const CallbackCall& c) { return c.code == code; })) >=
               count;
    });
}

std::vector<ProcessCall> TestHost::processCalls() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _processCalls;
}

std::size_t TestHost::processCallCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _processCalls.size();
}

bool TestHost::waitForProcessCalls(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return _processCalls.size() >= count; });
}

void TestHost::record(CallbackCall call)
{
    {
        // The lock ends before the notify, so a woken thread does not run straight into it.
        std::lock_guard<std::mutex> lock(_mutex);
        _callbacks.push_back(std::move(call));
    }
    _changed.notify_all();
}

int TestHost::hostCallback(int code, void* a, void* b, int i1, int i2, int i3, float f, void* userData)
{
    CallbackCall call{code, a, b, i1, i2, i3, f, userData, std::this_thread::get_id()};
    TestHost* host = static_cast<TestHost*>(userData);
    switch (code) {
    case kOV_Host_PluginScan_Progress:
    case kOV_Host_InitializationProgress:
        if (a != nullptr)
            call.text = static_cast<const char*>(a);
        break;
    case kOV_Host_EffectWindowSizeChanged:
        if (a != nullptr && b != nullptr) {
            call.width = *static_cast<int*>(a);
            call.height = *static_cast<int*>(b);
        }
        break;
    case kOV_Host_TransportRequests:
        // Here a is an output: the engine reads the host's request word from it.
        if (a != nullptr && host != nullptr)
            *static_cast<int*>(a) = host->_transportRequestWord.load();
        break;
    case kOV_Host_WorkerLoads:
        if (a != nullptr)
            call.loads.assign(static_cast<float*>(a), static_cast<float*>(a) + std::clamp(i1, 0, 16));
        break;
    default:
        break;
    }
    if (code == kOV_Host_ApplicationName_Get || code == kOV_Host_CompanyName_Get) {
        // These carry no user data; they come while this host's Initialize runs.
        host = s_initializingHost.load();
        if (host != nullptr && a != nullptr && i1 > 0) {
            const std::string& name = code == kOV_Host_ApplicationName_Get ? host->_applicationName : host->_companyName;
            // Copies at most i1 bytes and adds no terminator: a name of ten characters in a field
            // of four leaves its first four.
            std::memcpy(a, name.data(), std::min(name.size(), static_cast<std::size_t>(i1)));
        }
    }
    // Without a host the callback goes unrecorded, but the engine still gets 0.
    if (host != nullptr)
        host->record(std::move(call));
    return 0;
}

void TestHost::processFunction(OVMIDIEvents* events, OVSyncInfo* sync, double blockMs, int frames, float** in,
                               float** mixA, float** mixB, void* userData)
{
    TestHost* host = static_cast<TestHost*>(userData);
    ProcessHook hook;
    {
        std::lock_guard<std::mutex> lock(host->_mutex);
        host->_processCalls.push_back(ProcessCall{blockMs, frames, in != nullptr, std::this_thread::get_id()});
        // The hook is copied under the lock and run after its release, so it may call methods that
        // take the lock, such as processCallCount, without a deadlock.
        hook = host->_processHook;
    }
    // Waiters are woken before the hook runs, so waitForProcessCalls can return while the hook of
    // that block is still at work.
    host->_changed.notify_all();
    if (hook)
        hook(events, sync, blockMs, frames, in, mixA, mixB);
}

}  // namespace orvane::test
