/*
 * Gives device tests a manager on the fake backend, an engine context, a recorder for host
 * callback codes and a render target whose output is predictable. A test calls open() to
 * initialise the manager and add the context, then may build a module with makeDevice(), which
 * does neither of these itself. Teardown takes things down while what they may still call is
 * alive.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "OrvaneEngineManager.h"
#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "devices/RenderTarget.h"
#include "modules/AudioDevice.h"
#include "support/FakeBackendFixture.h"
#include "support/WaitFor.h"

namespace orvane::test {

// The host callback codes the engine manager sends, in order.
class HostCodeRecorder {
public:
    void install() { EngineManager::getInstance()->setHostCallback(&HostCodeRecorder::callback, this); }
    // The engine manager holds a raw pointer to this recorder, so this must run before the
    // recorder is destroyed.
    void uninstall() { EngineManager::getInstance()->setHostCallback(nullptr, nullptr); }
    // Returns the codes within the inclusive range but forgets the others too: after 5, 20 and 30
    // the default call gives {20}, and a second call gives nothing.
    std::vector<int> take(int minimumCode = 20, int maximumCode = 27)
    {
        std::lock_guard<std::mutex> guard(_lock);
        std::vector<int> codes;
        for (int code : _codes)
            if (code >= minimumCode && code <= maximumCode)
                codes.push_back(code);
        _codes.clear();
        return codes;
    }

private:
    static int callback(int code, void*, void*, int, int, int, float, void* self)
    {
        auto* recorder = static_cast<HostCodeRecorder*>(self);
        std::lock_guard<std::mutex> guard(recorder->_lock);
        recorder->_codes.push_back(code);
        return 0;
    }

    std::mutex _lock;
    std::vector<int> _codes;
};

// A render target that counts blocks and writes a constant pair.
class CountingTarget : public RenderTarget {
public:
    void render(float** in, float** out, unsigned frames) override
    {
        for (unsigned frame = 0; frame < frames; ++frame) {
            // Adds to the buffer, so what it already holds stays in the sum.
            out[0][frame] += left;
            out[1][frame] += right;
        }
        lastInput[0].store(in != nullptr ? in[0][frames - 1] : 0.0f);
        lastInput[1].store(in != nullptr ? in[1][frames - 1] : 0.0f);
        std::lock_guard<std::mutex> guard(lock);
        pieces.push_back(frames);
        // The block is recorded before the throw. With throwIn at 3 the third block from now
        // throws, and the count then rests at 0, so later blocks pass.
        if (throwIn > 0 && --throwIn == 0)
            throw std::runtime_error("plug-in failure");
    }
    size_t blocks()
    {
        std::lock_guard<std::mutex> guard(lock);
        return pieces.size();
    }

    float left = 0.5f;
    float right = -0.25f;
    std::atomic<float> lastInput[2] = {0.0f, 0.0f};
    int throwIn = 0;  // throws in that many blocks
    std::mutex lock;
    std::vector<unsigned> pieces;
};

// The device manager over the fake backend, with an engine context and the
// host's callback codes recorded.
class DeviceManagerTest : public FakeBackendTest {
protected:
    void SetUp() override
    {
        FakeBackendTest::SetUp();
        // Installed before the context is initialised, so codes sent during that step are recorded
        // as well.
        codes.install();
        instance.init(44100, 512);
    }
    void TearDown() override
    {
        // The module goes while the manager still exists, and the recorder is uninstalled only
        // after the manager is gone. Only the module stored in device is deleted here.
        delete device;
        device = nullptr;
        setRenderTarget(nullptr);
        DeviceManager::deleteInstance();
        codes.uninstall();
        FakeBackendTest::TearDown();
    }

    DeviceManager& open()
    {
        DeviceManager* manager = DeviceManager::getInstance();
        manager->init();
        manager->addContext(&instance);
        return *manager;
    }

    // A device module for a table entry, initialised and acquired.
    AudioDevice* makeDevice(int inputIndex, int outputIndex)
    {
        DeviceManager* manager = DeviceManager::getInstance();
        AudioDeviceInfo output;
        AudioDeviceInfo input;
        EXPECT_TRUE(manager->copyAudioDeviceInfo(outputIndex, output));
        if (inputIndex >= 0) {
            EXPECT_TRUE(manager->copyAudioDeviceInfo(inputIndex, input));
        }
        EXPECT_TRUE(manager->setAudioDeviceMaster(&instance, outputIndex));
        // A negative input index means output only: (-1, 2) gives 0 inputs and the output kind,
        // while (1, 2) takes the input count from entry 1 and is duplex.
        auto* module = new AudioDevice(inputIndex, outputIndex, inputIndex >= 0 ? input.maxInputs : 0,
                                       output.maxOutputs, inputIndex >= 0 ? kDeviceIODuplex : kDeviceIOOutput);
        module->setContext(&instance);
        manager->setAudioDevice(outputIndex, module);
        module->init(&instance, instance.getDSPInfo());
        module->acquire();
        return module;
    }

    FakeDevice alsaDevice(const std::string& name, int inputs, int outputs)
    {
        FakeDevice device = jackDevice(name, inputs, outputs);
        device.type = paALSA;
        return device;
    }

    Instance instance;
    HostCodeRecorder codes;
    AudioDevice* device = nullptr;
};

}  // namespace orvane::test
