/*
 * Carries the engine's events to the host through one callback, and audio blocks through a
 * separate process function. Each notification packs its values into the callback's two pointers,
 * three integers and one float, then goes through callHost(), which does nothing when no callback
 * is set. What the arguments mean depends on the code sent with them.
 */
#include "OrvaneEngineManager.h"

namespace orvane {

// The stored callback and its user data are read without a lock: the host's thread writes
// them only while no other thread can call back (before audio starts, after it stopped).
void EngineManager::callHost(OV_HOST_CALLBACK_CODE code, void* a, void* b, int i1, int i2, int i3, float f)
{
    // Held in a local so that the null test and the call use the same pointer.
    const OVHostCallback callback = _hostCallback.load(std::memory_order_acquire);
    if (callback != nullptr)
        callback(code, a, b, i1, i2, i3, f, _callbackUserData.load(std::memory_order_acquire));
}

void EngineManager::graphLatencyChanged(float ms)
{
    callHost(kOV_Host_GraphLatencyChanged, nullptr, nullptr, 0, 0, 0, ms);
}

void EngineManager::graphTailChanged(float ms)
{
    callHost(kOV_Host_GraphTailChanged, nullptr, nullptr, 0, 0, 0, ms);
}

void EngineManager::beginPluginScan(OV_PLUGIN_API api)
{
    callHost(kOV_Host_PluginScan_Begin, nullptr, nullptr, api);
}

void EngineManager::progressPluginScan(OV_PLUGIN_API api, int index, int total, const std::string& text)
{
    // The host gets the string's own buffer, which lasts only as long as the caller's text, so it
    // must copy what it keeps. The cast is needed because the callback takes a plain void pointer.
    callHost(kOV_Host_PluginScan_Progress, const_cast<char*>(text.c_str()), nullptr, api, index, total);
}

void EngineManager::endPluginScan(OV_PLUGIN_API api)
{
    callHost(kOV_Host_PluginScan_End, nullptr, nullptr, api);
}

void EngineManager::instrumentWindowSizeChanged(int slot, int width, int height)
{
    callHost(kOV_Host_InstrumentWindowSizeChanged, nullptr, nullptr, slot, width, height);
}

void EngineManager::effectWindowSizeChanged(int bus, int position, int width, int height)
{
    // The host gets copies; whatever it writes into them is not read back.
    int widthCopy = width;
    int heightCopy = height;
    // Bus and position fill two of the three integers, so the two sizes travel by address.
    // instrumentWindowSizeChanged() has only a slot to name and fits everything into the integers.
    callHost(kOV_Host_EffectWindowSizeChanged, &widthCopy, &heightCopy, bus, position);
}

void EngineManager::hostTransportRequests(int* requests)
{
    // Outside this mode the host is not asked, and the array keeps what the caller put in it.
    if (_reWireMode)
        callHost(kOV_Host_TransportRequests, requests);
}

void EngineManager::effectParameterValueChanged(int bus, int position, unsigned int id, float value)
{
    // The id passes through a signed int: 4294967295 arrives as -1, and the host has to convert it
    // back.
    callHost(kOV_Host_EffectParameterValueChanged, nullptr, nullptr, bus, position, static_cast<int>(id), value);
}

void EngineManager::instrumentParameterValueChanged(int slot, unsigned int id, float value)
{
    callHost(kOV_Host_InstrumentParameterValueChanged, nullptr, nullptr, slot, static_cast<int>(id), 0, value);
}

void EngineManager::effectParameterListChanged(int bus, int position)
{
    callHost(kOV_Host_EffectParameterListChanged, nullptr, nullptr, bus, position);
}

void EngineManager::instrumentParameterListChanged(int slot)
{
    callHost(kOV_Host_InstrumentParameterListChanged, nullptr, nullptr, slot);
}

void EngineManager::pluginBypassed(int bus, int slot, bool inStrip)
{
    // Outside a strip, slot is an instrument slot and bus is ignored; inside one, slot is the
    // position on the bus. Either way the host hears of a changed parameter list.
    if (!inStrip)
        instrumentParameterListChanged(slot);
    else
        effectParameterListChanged(bus, slot);
}

void EngineManager::selectedAudioDeviceUnavailable()
{
    callHost(kOV_Host_SelectedAudioDeviceUnavailable);
}

void EngineManager::audioStopped()
{
    callHost(kOV_Host_AudioStopped);
}

void EngineManager::audioDeviceListChanged()
{
    callHost(kOV_Host_AudioDeviceListChanged);
}

void EngineManager::deviceSampleRateChanged(int kind, int rate)
{
    callHost(kOV_Host_DeviceSampleRateChanged, nullptr, nullptr, kind, rate);
}

void EngineManager::notifyInitialization(int category, int subCategory, int status, const char* text)
{
    callHost(kOV_Host_InitializationProgress, const_cast<char*>(text), nullptr, category, subCategory, status);
}

void EngineManager::hostProcess(OVMIDIEvents* events, OVSyncInfo* sync, double blockMs, int frames, float** in,
                                float** mixA, float** mixB)
{
    const OVProcessFunction process = _processFunction.load(std::memory_order_acquire);
    // Without a process function the buffers stay as the caller left them.
    if (process == nullptr)
        return;
    // Names the thread that is inside the host's function for the length of the call. The default
    // id stored afterwards stands for no thread.
    _processThread.store(std::this_thread::get_id(), std::memory_order_release);
    process(events, sync, blockMs, frames, in, mixA, mixB, _processUserData.load(std::memory_order_acquire));
    _processThread.store(std::thread::id(), std::memory_order_release);
}

}  // namespace orvane
