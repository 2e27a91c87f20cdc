// Plays through a JACK server, kills the server, then stops, closes and shuts
// the device layer down, timing each step. Run by BoundedStopTest in a
// process of its own, since PortAudio cannot be used again after the death.
//
//   devices_bounded_stop_child SERVER_PID MODE    MODE: "at-once" stops before
//   the layer can notice the death; "noticed" waits until it has.
// Exit codes: 0 every step returned in time, 2 set-up failed, 3 a step was slow.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "context/Instance.h"
#include "devices/DeviceManager.h"
#include "factories/AudioDeviceFactory.h"
#include "modules/AudioDevice.h"
#include "portaudio/PaAdditions.h"

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

long elapsedMs(Clock::time_point since)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const pid_t server = pid_t(std::atol(argv[1]));
    const std::string mode = argv[2];
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    pa::setStreamCallBound(1000);

    Instance instance;
    instance.init(44100, 512);
    DeviceManager* manager = DeviceManager::getInstance();
    manager->init();
    manager->addContext(&instance);
    AudioDeviceFactory factory;
    std::vector<int> indexes;
    factory.listAudioDevicesID(indexes);
    int system = -1;
    for (int index : indexes)
        if (manager->getAudioDeviceInfo(index)->name == "system")
            system = index;
    if (system < 0) {
        std::printf("no JACK system device among %zu devices\n", indexes.size());
        return 2;
    }
    AudioDevice* device = factory.newInstanceByID(&instance, -1, system);
    device->init(&instance, instance.getDSPInfo());
    device->acquire();
    if (!manager->playStopReq(&instance, true)) {
        std::printf("the device did not play\n");
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    kill(server, SIGKILL);
    if (mode == "noticed") {
        // The layer learns of the death from its monitor client and stops the
        // context itself (the device is gone).
        const auto waitStart = Clock::now();
        while (manager->isPlaying(&instance, false) && elapsedMs(waitStart) < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool slow = false;
    auto step = Clock::now();
    if (manager->isPlaying(&instance, false))
        manager->playStopReq(&instance, false);
    long ms = elapsedMs(step);
    std::printf("stop %ld ms\n", ms);
    slow = slow || ms > 5000;

    step = Clock::now();
    delete device;
    ms = elapsedMs(step);
    std::printf("close %ld ms\n", ms);
    slow = slow || ms > 5000;

    step = Clock::now();
    DeviceManager::deleteInstance();
    ms = elapsedMs(step);
    std::printf("shut down %ld ms\n", ms);
    slow = slow || ms > 5000;
    std::fflush(stdout);
    // The library is left initialised on purpose; leave without its exit handlers.
    std::_Exit(slow ? 3 : 0);
}
