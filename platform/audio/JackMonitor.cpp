/*
 * Keeps one JACK client connected to watch the server, and answers queries about other clients
 * through it. Opening stores the listener, registers the callbacks and activates the client; from
 * then on JACK's thread reports changes through atomics, while queries and open or close take the
 * mutex. The callbacks themselves do not take that mutex. When the server dies a flag is set and
 * the client pointer stays until close(), and the queries then return failure or 0 without calling
 * JACK.
 */
#include "platform/audio/JackMonitor.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/ConsoleLoggerMacro.h"
#include "platform/audio/AudioLogRouting.h"

namespace orvane::platform {

namespace {

// A client name as a literal inside a JACK port-name pattern (a regex).
std::string escapeForPattern(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

void shutdownTrampoline(jack_status_t code, const char* reason, void* self);

// JACK's full port names are "client:port", so "system:playback_1" gives "system". A name without
// a colon is returned whole.
std::string clientOfPort(const char* port)
{
    const char* colon = std::strchr(port, ':');
    return colon == nullptr ? std::string(port) : std::string(port, size_t(colon - port));
}

void shutdownTrampoline(jack_status_t code, const char* reason, void* self)
{
    JackMonitor::onShutdownFromJack(int(code), reason, self);
}

}  // namespace

JackMonitor::JackMonitor() {}

JackMonitor::~JackMonitor() { close(); }

bool JackMonitor::open(JackMonitorListener* listener)
{
    routeAudioLibraryMessagesToLog();
    std::lock_guard<std::mutex> guard(_lock);
    // An existing client is kept along with its listener, even after the server died; connecting
    // anew takes a close() first.
    if (_client != nullptr)
        return true;
    jack_status_t status{};
    // JackUseExactName is not set, so the server may give the client another name if this one is
    // taken. Later code asks jack_get_client_name() instead of assuming it.
    jack_client_t* client = jack_client_open("OrvaneMonitor", JackNoStartServer, &status);
    if (client == nullptr) {
        ORV_LOG_I("JACK monitor: no JACK server \"" << serverName() << "\" (status " << int(status)
                                                     << ")");
        return false;
    }
    // These three are set before any callback is registered, because the callbacks read them on
    // JACK's thread. Storing the current rate keeps a first callback with the same rate from being
    // reported as a change.
    _listener.store(listener, std::memory_order_release);
    _died.store(false, std::memory_order_release);
    _lastRate.store(int(jack_get_sample_rate(client)), std::memory_order_release);
    jack_on_info_shutdown(client, shutdownTrampoline, this);
    jack_set_client_registration_callback(client, &JackMonitor::onClientRegistration, this);
    jack_set_port_registration_callback(client, &JackMonitor::onPortRegistration, this);
    jack_set_sample_rate_callback(client, &JackMonitor::onSampleRate, this);
    // JACK wants callbacks registered before activation, so this comes after all four of them.
    if (jack_activate(client) != 0) {
        ORV_LOG_E("JACK monitor: jack_activate failed");
        jack_client_close(client);
        return false;
    }
    _client = client;
    ORV_LOG_I("JACK monitor connected to server \"" << serverName() << "\" as "
                                                     << jack_get_client_name(client));
    return true;
}

// The _died flag is left as it is, so serverDied() keeps its answer after closing, until the next
// successful connection.
void JackMonitor::close()
{
    jack_client_t* client = nullptr;
    {
        std::lock_guard<std::mutex> guard(_lock);
        client = _client;
        _client = nullptr;
        // Stops later notifications. A callback that loaded the pointer just before may still be
        // using it, so the listener must outlive this call.
        _listener.store(nullptr, std::memory_order_release);
    }
    if (client == nullptr)
        return;
    if (_died.load(std::memory_order_acquire))
        return;  // a client of a dead server is not touched again
    // Runs without _lock, so a listener that queries the monitor from a callback is not blocked by
    // this close.
    jack_deactivate(client);
    jack_client_close(client);
}

bool JackMonitor::isOpen() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return _client != nullptr && !_died.load(std::memory_order_acquire);
}

bool JackMonitor::serverLost()
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_client == nullptr)
        return false;
    if (_died.load(std::memory_order_acquire))
        return true;
    // A round trip to the server; a dead one has closed the connection.
    char* uuid = jack_get_uuid_for_client_name(_client, jack_get_client_name(_client));
    // The client asks for its own name, which a living server knows, so a null result means that
    // no answer came.
    if (uuid == nullptr)
        return true;
    jack_free(uuid);
    return false;
}

// False means there is no server to ask and leaves out untouched; a server without matching ports
// gives true and an empty list.
bool JackMonitor::clientsWithAudioPorts(const std::vector<std::string>& excluded,
                                        std::vector<std::string>& out)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_client == nullptr || _died.load(std::memory_order_acquire))
        return false;
    const char** ports = jack_get_ports(_client, "", JACK_DEFAULT_AUDIO_TYPE, 0);
    out.clear();
    for (size_t index = 0; ports != nullptr && ports[index] != nullptr; ++index) {
        const std::string client = clientOfPort(ports[index]);
        if (std::find(excluded.begin(), excluded.end(), client) != excluded.end())
            continue;
        // Ports system:capture_1, system:playback_1 and synth:out give "system", "synth": each
        // client once, at the place of its first port.
        if (std::find(out.begin(), out.end(), client) == out.end())
            out.push_back(client);
    }
    // Frees the array and its names in one call; JACK asks for jack_free() here.
    if (ports != nullptr)
        jack_free(ports);
    return true;
}

// In Hz; 0 when not connected or the server has died.
int JackMonitor::sampleRate()
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_client == nullptr || _died.load(std::memory_order_acquire))
        return 0;
    return int(jack_get_sample_rate(_client));
}

int JackMonitor::bufferSize()
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_client == nullptr || _died.load(std::memory_order_acquire))
        return 0;
    return int(jack_get_buffer_size(_client));
}

bool JackMonitor::clientLatency(const std::string& client, bool output, unsigned& frames)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_client == nullptr || _died.load(std::memory_order_acquire))
        return false;
    // The device's input ports carry what the engine plays (output side).
    const unsigned long direction = output ? JackPortIsInput : JackPortIsOutput;
    const std::string pattern = "^" + escapeForPattern(client) + ":";
    const char** ports = jack_get_ports(_client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, direction);
    bool found = false;
    // Reset here, so a client without matching ports leaves 0 behind, while a missing connection
    // leaves the caller's value alone.
    frames = 0;
    for (size_t index = 0; ports != nullptr && ports[index] != nullptr; ++index) {
        jack_port_t* port = jack_port_by_name(_client, ports[index]);
        // A port can vanish between the listing and this lookup; it is then skipped.
        if (port == nullptr || clientOfPort(ports[index]) != client)
            continue;
        jack_latency_range_t range{};
        jack_port_get_latency_range(port, output ? JackPlaybackLatency : JackCaptureLatency, &range);
        // Ports with maximum latencies of 256 and 512 frames give 512.
        frames = std::max(frames, unsigned(range.max));
        found = true;
    }
    if (ports != nullptr)
        jack_free(ports);
    return found;
}

std::string JackMonitor::serverName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    // A variable that is set but empty counts as not set.
    return name != nullptr && *name != '\0' ? name : "default";
}

void JackMonitor::onShutdownFromJack(int, const char* reason, void* self)
{
    auto* monitor = static_cast<JackMonitor*>(self);
    // The exchange lets the first notification through and drops repeats. The flag is already set
    // when the listener is told, so isOpen() is false from then on.
    if (monitor->_died.exchange(true))
        return;
    ORV_LOG_E("JACK monitor: the server shut down: " << (reason != nullptr ? reason : ""));
    if (JackMonitorListener* listener = monitor->listener())
        listener->jackServerDied();
}

void JackMonitor::onClientRegistration(const char*, int, void* self)
{
    auto* monitor = static_cast<JackMonitor*>(self);
    if (JackMonitorListener* listener = monitor->listener())
        listener->jackDevicesChanged();
}

// Runs once per port, for arrivals and removals alike: a client that registers 8 ports causes 8
// calls to the listener.
void JackMonitor::onPortRegistration(unsigned, int, void* self)
{
    auto* monitor = static_cast<JackMonitor*>(self);
    if (JackMonitorListener* listener = monitor->listener())
        listener->jackDevicesChanged();
}

int JackMonitor::onSampleRate(unsigned rate, void* self)
{
    auto* monitor = static_cast<JackMonitor*>(self);
    JackMonitorListener* listener = monitor->listener();
    // The exchange comes first in the condition, so the rate is recorded even without a listener.
    // After 48000, another 48000 is silent and 44100 is reported once.
    if (monitor->_lastRate.exchange(int(rate)) != int(rate) && listener != nullptr)
        listener->jackSampleRateChanged(int(rate));
    return 0;
}

}  // namespace orvane::platform
