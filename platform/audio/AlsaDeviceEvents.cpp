/*
 * Watches for sound devices coming and going by running an event source on a background thread and
 * calling back for each change it reports. The source is chosen when a watcher starts: from the
 * installed factory if there is one, else from udev. Installing a factory therefore affects later
 * starts, not a watcher already running.
 */
#include "platform/audio/AlsaDeviceEvents.h"

#include <libudev.h>
#include <poll.h>

#include <mutex>

#include "base/ConsoleLoggerMacro.h"

namespace orvane::platform {

namespace {

// udev's events of the "sound" subsystem (cards and PCM nodes added or removed).
class UdevSoundEvents : public DeviceEventSource {
public:
    UdevSoundEvents()
    {
        _udev = udev_new();
        if (_udev != nullptr)
            _monitor = udev_monitor_new_from_netlink(_udev, "udev");
        if (_monitor != nullptr &&
            (udev_monitor_filter_add_match_subsystem_devtype(_monitor, "sound", nullptr) < 0 ||
             udev_monitor_enable_receiving(_monitor) < 0)) {
            // A monitor that cannot filter or receive is dropped, so waitForChange() treats it
            // like having no monitor.
            udev_monitor_unref(_monitor);
            _monitor = nullptr;
        }
        if (_monitor == nullptr)
            ORV_LOG_I("ALSA device events: no udev monitor; device changes are not reported");
    }

    ~UdevSoundEvents() override
    {
        if (_monitor != nullptr)
            udev_monitor_unref(_monitor);
        if (_udev != nullptr)
            udev_unref(_udev);
    }

    bool waitForChange(int timeoutMs) override
    {
        if (_monitor == nullptr) {
            // Sleeps out the timeout without a descriptor, so the watcher's loop does not spin
            // when there is nothing to listen to.
            poll(nullptr, 0, timeoutMs);
            return false;
        }
        pollfd descriptor{udev_monitor_get_fd(_monitor), POLLIN, 0};
        if (poll(&descriptor, 1, timeoutMs) <= 0)
            return false;
        // Takes one event per call; further ones stay queued, so a single card can give several
        // true results in a row.
        udev_device* device = udev_monitor_receive_device(_monitor);
        if (device == nullptr)
            return false;
        udev_device_unref(device);
        return true;
    }

private:
    udev* _udev = nullptr;
    udev_monitor* _monitor = nullptr;
};

std::mutex factoryLock;
DeviceEventSourceFactory sourceFactory;

}  // namespace

void setAlsaEventSourceFactory(DeviceEventSourceFactory factory)
{
    std::lock_guard<std::mutex> guard(factoryLock);
    sourceFactory = std::move(factory);
}

std::unique_ptr<DeviceEventSource> makeAlsaEventSource()
{
    std::lock_guard<std::mutex> guard(factoryLock);
    if (sourceFactory)
        return sourceFactory();
    return std::make_unique<UdevSoundEvents>();
}

void AlsaDeviceWatcher::start(std::function<void()> onChange)
{
    // Ends an earlier run first: assigning to a joinable std::thread would terminate the program.
    stop();
    _source = makeAlsaEventSource();
    _stop.store(false);
    _thread = std::thread([this, onChange = std::move(onChange)] {
        while (!_stop.load(std::memory_order_acquire))
            if (_source->waitForChange(100) && !_stop.load(std::memory_order_acquire))
                onChange();
    });
}

// Waits for the current wait slice and a running onChange to end. onChange must not call it, since
// a thread cannot join itself.
void AlsaDeviceWatcher::stop()
{
    _stop.store(true, std::memory_order_release);
    if (_thread.joinable())
        _thread.join();
    // The thread uses _source until it is joined, so the reset comes last.
    _source.reset();
}

}  // namespace orvane::platform
