/*
 * Sets up tests of the device layer on a fake library and records what the layer reports. The
 * fixture installs the backend and its host APIs, the test adds devices and initialises the layer,
 * and TearDown undoes this in reverse. The recorder turns device callbacks into short strings that
 * the test collects with take.
 */
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "portaudio/PaAdditions.h"
#include "support/FakeAudioBackend.h"

namespace orvane::test {

// What the layer's device callbacks reported, in order: "removed:ID,ID", "count".
class PaEventRecorder {
public:
    // The layer keeps this as a raw pointer, so uninstall must run before the recorder is
    // destroyed.
    void install()
    {
        pa::PaUtil_SetDevicesRemovedCallback(&PaEventRecorder::removed, this);
        pa::PaUtil_SetDeviceCountChangedCallback(&PaEventRecorder::countChanged, this);
    }
    void uninstall()
    {
        pa::PaUtil_SetDevicesRemovedCallback(nullptr, nullptr);
        pa::PaUtil_SetDeviceCountChangedCallback(nullptr, nullptr);
    }
    // Swapping empties the list, so each event is handed out once and the next call returns only
    // newer ones.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(_lock);
        std::vector<std::string> events;
        events.swap(_events);
        return events;
    }

private:
    static void removed(int* ids, int count, void* self)
    {
        std::string text = "removed:";
        // Ids 3 and 7 give removed:3,7.
        for (int index = 0; index < count; ++index)
            text += (index > 0 ? "," : "") + std::to_string(ids[index]);
        static_cast<PaEventRecorder*>(self)->add(text);
    }
    static void countChanged(void* self) { static_cast<PaEventRecorder*>(self)->add("count"); }
    void add(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(_lock);
        _events.push_back(text);
    }

    std::mutex _lock;
    std::vector<std::string> _events;
};

// The layer over a fake backend with an ALSA and a JACK host API.
class FakeBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pa::setBackend(&backend);
        backend.addHostApi(paALSA, "ALSA");
        backend.addHostApi(paJACK, "JACK Audio Connection Kit");
    }
    void TearDown() override
    {
        // Comes first so that nothing reported during the shutdown is recorded.
        recorder.uninstall();
        // Initialise calls nest, so this terminates once for each that the test left open.
        while (pa::isInitialized())
            pa::Pa_Terminate();
        // Comes last because terminating still goes through the backend.
        pa::setBackend(nullptr);
    }

    // Only builds the device; the test can adjust it before passing it to addDevice.
    FakeDevice jackDevice(const std::string& name, int inputs = 2, int outputs = 2)
    {
        FakeDevice device;
        device.name = name;
        device.type = paJACK;
        device.inputs = inputs;
        device.outputs = outputs;
        return device;
    }

    // The persistent id of the device with that name; -1 when none.
    static int idOf(const std::string& name)
    {
        // Looks at no more than 64 devices.
        std::vector<int> ids(64);
        int count = 0;
        if (pa::Pa_GetDeviceIds(ids.data(), int(ids.size()), &count) != paNoError)
            return -1;
        for (int index = 0; index < count; ++index)
            if (name == pa::Pa_GetDeviceInfo(ids[size_t(index)])->name)
                return ids[size_t(index)];
        return -1;
    }

    FakeAudioBackend backend;
    PaEventRecorder recorder;
};

}  // namespace orvane::test
