#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace orvane::platform {

// Where ALSA device events come from. The default watches udev's sound
// subsystem; tests install their own.
class DeviceEventSource {
public:
    virtual ~DeviceEventSource() {}
    // Waits at most timeoutMs; true when the set of sound devices may have changed.
    virtual bool waitForChange(int timeoutMs) = 0;
};

using DeviceEventSourceFactory = std::function<std::unique_ptr<DeviceEventSource>()>;

// The source of the next watcher; an empty factory restores udev.
void setAlsaEventSourceFactory(DeviceEventSourceFactory factory);
std::unique_ptr<DeviceEventSource> makeAlsaEventSource();

// Runs a source on its own thread and calls onChange for each event.
class AlsaDeviceWatcher {
public:
    AlsaDeviceWatcher() {}
    ~AlsaDeviceWatcher() { stop(); }

    AlsaDeviceWatcher(const AlsaDeviceWatcher&) = delete;
    AlsaDeviceWatcher& operator=(const AlsaDeviceWatcher&) = delete;

    void start(std::function<void()> onChange);
    void stop();

private:
    std::unique_ptr<DeviceEventSource> _source;
    std::thread _thread;
    std::atomic<bool> _stop{false};
};

}  // namespace orvane::platform
