/*
 * Joins the JACK graph as an ordinary client to observe and feed audio. The constructor registers
 * the ports and activates the client; from then on JACK's thread runs process(), which shares only
 * atomics with the test thread: peaks and the cycle count come out, output values go in.
 * tapSystemPorts() copies the existing wiring of the system ports onto the probe, and
 * measurePeaks() uses the cycle count to time its window. After close(), or a failed open, the
 * connection helpers return false or empty lists.
 */
#include "support/JackProbe.h"

#include <jack/jack.h>

#include <cmath>

#include "support/WaitFor.h"

// JACK hands port buffers from one client's process thread to another's
// through its own shared-memory synchronisation, which ThreadSanitizer cannot
// see: the buffer accesses of the probe and of PortAudio's JACK callback.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:orvane::test::JackProbe::process\n"
           "race:JackCallback\n";
}

namespace orvane::test {

// At least one element is allocated even for zero ports. The arrays keep the size given here, and
// the index of setOutputValue() and peak() is not checked against it.
JackProbe::JackProbe(const std::string& name, int inputs, int outputs)
    : _peaks(new std::atomic<float>[size_t(std::max(inputs, 1))]),
      _values(new std::atomic<float>[size_t(std::max(outputs, 1))])
{
    for (int index = 0; index < inputs; ++index)
        _peaks[size_t(index)].store(0.0f);
    for (int index = 0; index < outputs; ++index)
        _values[size_t(index)].store(0.0f);
    jack_status_t status{};
    // With JackUseExactName a taken name fails the open instead of being altered, so tests can
    // rely on the port names they expect.
    _client = jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackUseExactName), &status);
    _status = int(status);
    if (_client == nullptr)
        return;
    for (int index = 0; index < inputs; ++index)
        _inputs.push_back(jack_port_register(_client, ("in_" + std::to_string(index + 1)).c_str(),
                                             JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    for (int index = 0; index < outputs; ++index)
        _outputs.push_back(jack_port_register(_client, ("out_" + std::to_string(index + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    // The callback and all ports are in place before activation, because process() walks the port
    // vectors without a lock.
    jack_set_process_callback(_client, &JackProbe::process, this);
    if (jack_activate(_client) != 0)
        close();
}

JackProbe::~JackProbe() { close(); }

void JackProbe::close()
{
    if (_client == nullptr)
        return;
    // Deactivating first stops the callback, so the vectors can be cleared without process()
    // reading them. The null client then makes a second close(), such as the destructor's, do
    // nothing.
    jack_deactivate(_client);
    jack_client_close(_client);
    _client = nullptr;
    _inputs.clear();
    _outputs.clear();
}

std::string JackProbe::name() const { return _client != nullptr ? jack_get_client_name(_client) : ""; }

std::string JackProbe::inputPort(int index) const { return name() + ":in_" + std::to_string(index + 1); }

std::string JackProbe::outputPort(int index) const { return name() + ":out_" + std::to_string(index + 1); }

void JackProbe::setOutputValue(int index, float value) { _values[size_t(index)].store(value); }

float JackProbe::peak(int index) const { return _peaks[size_t(index)].load(); }

void JackProbe::resetPeaks()
{
    for (size_t index = 0; index < _inputs.size(); ++index)
        _peaks[index].store(0.0f);
}

bool JackProbe::connect(const std::string& source, const std::string& destination)
{
    if (_client == nullptr)
        return false;
    const int result = jack_connect(_client, source.c_str(), destination.c_str());
    // EEXIST means the two ports were already connected, which is the state the caller wanted.
    return result == 0 || result == EEXIST;
}

std::vector<std::string> JackProbe::connections(const std::string& port) const
{
    std::vector<std::string> names;
    if (_client == nullptr)
        return names;
    jack_port_t* handle = jack_port_by_name(_client, port.c_str());
    if (handle == nullptr)
        return names;
    const char** connected = jack_port_get_all_connections(_client, handle);
    // JACK returns a null-terminated array, or null when nothing is connected.
    for (size_t index = 0; connected != nullptr && connected[index] != nullptr; ++index)
        names.push_back(connected[index]);
    if (connected != nullptr)
        jack_free(connected);
    return names;
}

std::vector<std::string> JackProbe::ports(const std::string& pattern, unsigned long flags) const
{
    std::vector<std::string> names;
    if (_client == nullptr)
        return names;
    const char** found = jack_get_ports(_client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags);
    for (size_t index = 0; found != nullptr && found[index] != nullptr; ++index)
        names.push_back(found[index]);
    if (found != nullptr)
        jack_free(found);
    return names;
}

bool JackProbe::tapSystemPorts(int ports)
{
    // The colon keeps a client whose name merely starts the same from matching: "probe:" does not
    // match "probe2:in_1".
    const std::string own = name() + ":";
    for (int port = 0; port < ports; ++port) {
        // Only connections that exist at this moment are copied; a client that connects later is
        // not tapped.
        for (const std::string& source : connections("system:playback_" + std::to_string(port + 1)))
            if (!connect(source, inputPort(port)))
                return false;
        setOutputValue(port, 0.1f * float(port + 1));
        // The probe's own ports are skipped, so its outputs are not looped back into its inputs.
        for (const std::string& reader : connections("system:capture_" + std::to_string(port + 1)))
            if (reader.rfind(own, 0) != 0 && !connect(outputPort(port), reader))
                return false;
    }
    return true;
}

bool JackProbe::measurePeaks()
{
    auto passCycles = [&](int count) {
        const int start = cycles();
        // The strict comparison allows for a start read in mid-cycle: from 100 with a count of 20,
        // it waits for 121. A stalled server ends the wait after 30 seconds with false.
        return waitFor([&] { return cycles() > start + count; }, std::chrono::seconds(30));
    };
    if (!passCycles(20))
        return false;
    resetPeaks();
    return passCycles(10);
}

int JackProbe::process(unsigned frames, void* self)
{
    auto* probe = static_cast<JackProbe*>(self);
    for (size_t index = 0; index < probe->_inputs.size(); ++index) {
        // Port buffers are fetched anew in every cycle, since JACK may hand out a different
        // address each time.
        const auto* samples = static_cast<const float*>(jack_port_get_buffer(probe->_inputs[index], frames));
        float peak = probe->_peaks[index].load(std::memory_order_relaxed);
        for (unsigned frame = 0; frame < frames; ++frame)
            peak = std::max(peak, std::fabs(samples[frame]));
        probe->_peaks[index].store(peak, std::memory_order_relaxed);
    }
    for (size_t index = 0; index < probe->_outputs.size(); ++index) {
        auto* samples = static_cast<float*>(jack_port_get_buffer(probe->_outputs[index], frames));
        const float value = probe->_values[index].load(std::memory_order_relaxed);
        for (unsigned frame = 0; frame < frames; ++frame)
            samples[frame] = value;
    }
    probe->_cycles.fetch_add(1, std::memory_order_relaxed);
    // A non-zero return would make JACK drop the client from the graph.
    return 0;
}

}  // namespace orvane::test
