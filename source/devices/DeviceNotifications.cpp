// The device manager's reactions to the audio library's device callbacks and
// initialisation progress, and the free functions installed in the library.

#include <vector>

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "modules/AudioDevice.h"
#include "modules/DSPInfo.h"

namespace orvane {

// Copies the records under the contexts lock, matches the ids against the modules under the table
// lock, and acts on the matches with both released: playStopReq takes the contexts lock again and,
// through privStop, the table lock.
void DeviceManager::devicesRemoved(int* ids, int count)
{
    if (ids == nullptr || count <= 0)
        return;
    for (int index = 0; index < count; ++index)
        ORV_LOG_I("Device removed! : " << ids[index]);

    std::vector<std::shared_ptr<DMContextualData>> records;
    {
        ScopedLock guard(_contextsLock);
        for (const auto& context : _contexts)
            records.push_back(context.second);
    }
    EngineManager* engine = EngineManager::peekInstance();
    for (const std::shared_ptr<DMContextualData>& record : records) {
        // Contexts that render offline or through an IPC device do not play through the table's
        // modules, so a lost device leaves them alone.
        const DSPInfo* dsp = record->instance != nullptr ? record->instance->getDSPInfo() : nullptr;
        if ((dsp != nullptr && dsp->_offline) || record->ipcDevice != nullptr)
            continue;
        // The removed ids that acquired device modules use, in table order.
        std::vector<int> matches;
        {
            ScopedLock guard(_tableLock);
            if (_audioDeviceInfos.empty())
                continue;
            for (const auto& entry : _audioDeviceInfos) {
                if (entry->available || !entry->present || entry->audioDevice == nullptr)
                    continue;
                // An id counts once per module even when it is both its input and its output. With
                // removed ids 4 and 7, a module reading from 4 and playing to 7 gives two matches.
                for (int index = 0; index < count; ++index)
                    if (entry->audioDevice->getInputDevicePaId() == ids[index] ||
                        entry->audioDevice->getOutputDevicePaId() == ids[index])
                        matches.push_back(ids[index]);
            }
        }
        for (int id : matches) {
            ORV_LOG_I("Allocated device removed! : " << id);
            // A successful stop clears the flag, so further matches are logged without a second
            // stop; a failed one leaves it set and the next match tries again.
            if (record->playing.load()) {
                playStopReq(record->instance, false);
                if (engine != nullptr)
                    engine->audioStopped();
            }
        }
        // Sent once per context however many ids matched, and also when the context was not
        // playing.
        if (!matches.empty() && engine != nullptr)
            engine->selectedAudioDeviceUnavailable();
    }
}

void DeviceManager::deviceCountChanged()
{
    // Marks the table stale without touching it; the rebuild is left to refreshAudioDevices.
    _refreshNeeded = true;
    ORV_LOG_I("DeviceManager::deviceCountChanged");
    if (EngineManager* engine = EngineManager::peekInstance())
        engine->audioDeviceListChanged();
}

void DeviceManager::notifyInitialization(int category, int subCategory, int status, const char* text)
{
    Pa_NotifyInitialization(category, subCategory, status, text);
}

void Pa_NotifyInitialization(int category, int subCategory, int status, const char* text)
{
    if (EngineManager* engine = EngineManager::peekInstance())
        engine->notifyInitialization(category, subCategory, status, text);
}

void Pa_DeviceRemoved(int* ids, int count, void*)
{
    if (DeviceManager* manager = DeviceManager::peekInstance())
        manager->devicesRemoved(ids, count);
}

void Pa_DeviceCountChanged(void*)
{
    if (DeviceManager* manager = DeviceManager::peekInstance())
        manager->deviceCountChanged();
}

}  // namespace orvane
