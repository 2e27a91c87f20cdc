/*
 * Supplies the neutral behaviour a module falls back on, the delivery of latency and tail notices,
 * and the transport arithmetic for plug-ins. The replacing calls clear the output and forward to
 * the adding-or-writing calls, so overriding the plain call is enough to get both. Notices pass
 * through the lock-guarded listener map, which add, remove and both fire methods share. The
 * transport helpers keep no state: they find a distance in quarter notes and convert it to samples
 * as the last step.
 */
#include "modules/Module.h"

#include "base/ConsoleLoggerMacro.h"
#include "modules/SampleLoops.h"

#include <cmath>

namespace orvane {

Module::Module() {}

// Clearing takes the map's lock, so it waits for a notice still being delivered on another thread.
Module::~Module() { _latencyListeners.clear(); }

bool Module::init(const Context* context, const DSPInfo* dspInfo)
{
    // Both pointers are stored before initialize runs, so an override can already read them; they
    // are not owned here.
    _context = context;
    _dspInfo = dspInfo;
    initialize();
    return true;
}

bool Module::showUI(void*) { return false; }
bool Module::closeUI(bool) { return false; }
bool Module::isUIShown() { return false; }
bool Module::isUIComposite() { return false; }
bool Module::isUICocoa() { return false; }

void Module::listPresets(std::map<int, std::string>&) {}
bool Module::getCurrentPreset(int&) { return false; }
bool Module::setCurrentPreset(int) { return false; }
bool Module::setCurrentPresetName(const std::string&) { return false; }
bool Module::saveChunk(unsigned char**, int&) { return false; }
bool Module::saveChunkEnd() { return false; }
bool Module::loadChunk(unsigned char*, int) { return false; }
bool Module::savePreset(unsigned char**, int&) { return false; }
bool Module::savePresetEnd() { return false; }
bool Module::loadPreset(unsigned char*, int) { return false; }
bool Module::getPresetPath(int, bool, std::string&) { return false; }

void Module::setSyncInfo(OVSyncInfo*, double) {}
// Writes nothing even with accumulate false: out keeps its old samples unless the caller cleared
// it.
void Module::processStereo(float**, float**, unsigned int, bool) {}
void Module::processMIDIStereo(std::vector<MIDIEvent>&, float**, float**, unsigned int, bool) {}

void Module::processStereoReplacing(float** in, float** out, unsigned int frames)
{
    // Clearing comes before in is read, so with this default in must not share memory with out, or
    // the input would be lost.
    clearStereo(out, frames);
    processStereo(in, out, frames, false);
}

void Module::processMIDIStereoReplacing(std::vector<MIDIEvent>& events, float** in, float** out, unsigned int frames)
{
    clearStereo(out, frames);
    processMIDIStereo(events, in, out, frames, false);
}

bool Module::setParameterValue(unsigned int, float) { return false; }
bool Module::getParameterValue(unsigned int, float&) { return false; }

void Module::addLatencyChangeListener(LatencyChangeListener* listener, int id)
{
    _latencyListeners.add(listener, id);
}

bool Module::removeLatencyChangeListener(LatencyChangeListener* listener)
{
    return _latencyListeners.remove(listener);
}

void Module::fireLatencyChanged(unsigned int samples)
{
    // One verdict is taken per notice, not per listener; it decides only the logging, and the
    // listeners are called either way.
    const LogLineBound::Verdict line = _latencyNoticeLines.note();
    _latencyListeners.forEach([&](LatencyChangeListener* listener, int id) {
        if (line)
            ORV_LOG_I("latency for " << (_inStrip ? "effect: " : "instrument: ") << id << " changed to " << samples
                                     << line);
        listener->latencyChanged(id, samples);
    });
}

void Module::fireTailChanged(unsigned int samples)
{
    const LogLineBound::Verdict line = _tailNoticeLines.note();
    _latencyListeners.forEach([&](LatencyChangeListener* listener, int id) {
        if (line)
            ORV_LOG_I("tail for " << (_inStrip ? "effect: " : "instrument: ") << id << " changed to " << samples
                                  << line);
        listener->tailChanged(id, samples);
    });
}

void Module::listParameters(std::vector<ModuleParameter>& parameters) const
{
    for (const auto& entry : _parameters)
        parameters.push_back(entry.second);
}

namespace {

// Bar length in quarter notes; 4 for a meaningless time signature.
double barLength(double numerator, double denominator)
{
    // 6/8 gives 6 * 4 / 8 = 3 quarter notes.
    const double length = numerator * 4.0 / denominator;
    // Written as "greater than zero" so that NaN, as from 0/0, also falls back to 4.
    return length > 0.0 ? length : 4.0;
}

// Quarter notes to samples at the tempo; 0 for anything negative, not finite or
// beyond 32 bits signed.
int quartersToSamples(double distance, double tempo, double sampleRate)
{
    const double samples = distance * sampleRate / (tempo * 0.016666666666666666);
    // A tempo of 0 ends here as infinity or NaN. The range test must precede the cast, which is
    // undefined for values that do not fit; the cast then drops the fraction.
    if (!std::isfinite(samples) || samples < 0.0 || samples >= 2147483648.0)
        return 0;
    return static_cast<int32_t>(samples);
}

// Whole bars are added or taken off one at a time, as a bar counter would; a
// distance of many bars (a huge or odd position from the host) is first
// reduced with fmod so that the loops stay short. Stepping down leaves a
// positive distance within (0, bar], so a whole number of bars is one bar.
constexpr double kBarsStepped = 64.0;

double reduceToBars(double distance, double length)
{
    // fmod keeps the sign of distance. With 4-quarter bars 260 leaves 0 and becomes 4, while -260
    // stays at zero, just as stepping up would end.
    const double reduced = std::fmod(distance, length);
    return reduced == 0.0 && distance > 0.0 ? length : reduced;
}

}  // namespace

int Module::samplesToNextBar(double tempo, double position, double barStart, double numerator, double denominator,
                             double sampleRate)
{
    const double length = barLength(numerator, denominator);
    double distance = 0.0;
    // Equal positions leave the distance at 0, so standing on the bar start gives 0 samples rather
    // than a whole bar. NaN fails both comparisons too.
    if (barStart < position || barStart > position) {
        distance = barStart - position + length;
        // Besides the time saved, a huge double minus one bar can round back to itself, and the
        // loops below would never end.
        if (std::fabs(distance) > kBarsStepped * length)
            distance = reduceToBars(distance, length);
        while (distance < 0.0)
            distance += length;
    }
    // A barStart ahead of the position ends up here: start 8, position 6 and length 4 give 6,
    // stepped down to 2.
    while (distance > length)
        distance -= length;
    return quartersToSamples(distance, tempo, sampleRate);
}

int Module::samplesToNextBeat(double tempo, double position, double barStart, double numerator, double denominator,
                              double sampleRate)
{
    // A position already on a whole quarter note is its own next beat and gives 0.
    const double nextBeat = std::ceil(position);
    const double barEnd = barStart + barLength(numerator, denominator);
    // In 7/8 from bar start 0 the bar ends at 3.5, so position 3.25 aims at 3.5, not 4: 0.25
    // quarters, or 6000 samples at tempo 120 and 48000 Hz. A bar end already passed makes the
    // distance negative, hence 0.
    const double target = barEnd < nextBeat ? barEnd : nextBeat;
    return quartersToSamples(target - position, tempo, sampleRate);
}

}  // namespace orvane
