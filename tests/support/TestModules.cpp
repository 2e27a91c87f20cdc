/*
 * Supplies stereo modules whose output is easy to predict, and a factory that hands out modules,
 * so that a test can tell from samples, logs and counters what the code around them did. The
 * modules here send each sample through one shared write step, which either replaces the output or
 * adds to it. The factory logs a request before judging it, passes an accepted one to the maker
 * and gives the resulting module its context.
 */
#include "support/TestModules.h"

#include <algorithm>

namespace orvane::test {

namespace {
void write(float* out, unsigned int i, float value, bool accumulate)
{
    out[i] = accumulate ? out[i] + value : value;
}
}  // namespace

ConstantInstrument::ConstantInstrument(float left, float right) : _value{left, right}
{
    _numInputs = 0;
    _numOutputs = 2;
}

void ConstantInstrument::processStereo(float**, float** out, unsigned int frames, bool accumulate)
{
    for (int c = 0; c < 2; ++c)
        for (unsigned int i = 0; i < frames; ++i)
            write(out[c], i, _value[c], accumulate);
    ++blocks;
}

void ConstantInstrument::processMIDIStereo(std::vector<MIDIEvent>& events, float** in, float** out,
                                           unsigned int frames, bool accumulate)
{
    lastEvents = events;
    processStereo(in, out, frames, accumulate);
}

ScaleEffect::ScaleEffect(float scale) : factor(scale)
{
    _numInputs = 2;
    _numOutputs = 2;
}

void ScaleEffect::setSyncInfo(OVSyncInfo* sync, double samplePosition)
{
    lastSync = sync;
    lastSamplePosition = samplePosition;
}

void ScaleEffect::processStereo(float** in, float** out, unsigned int frames, bool accumulate)
{
    // With the default framesWritten, the largest unsigned value, the whole block is written. With
    // 16 and a block of 64, frames 16 to 63 of out stay as they were.
    const unsigned int count = std::min(frames, framesWritten);
    for (int c = 0; c < 2; ++c)
        for (unsigned int i = 0; i < count; ++i)
            write(out[c], i, in[c][i] * factor, accumulate);
    ++blocks;
}

void ScaleEffect::setDSPInfo(const DSPInfo* dspInfo)
{
    Module::setDSPInfo(dspInfo);
    ++dspInfoChanges;
}

LatencyEffect::LatencyEffect(unsigned int latency, unsigned int tail)
{
    _numInputs = 2;
    _numOutputs = 2;
    _latency = latency;
    _tail = tail;
    for (auto& history : _history)
        history.assign(latency, 0.0f);
}

void LatencyEffect::processStereo(float** in, float** out, unsigned int frames, bool accumulate)
{
    const unsigned int latency = getLatency();
    for (int c = 0; c < 2; ++c) {
        std::deque<float>& history = _history[c];
        // A changed latency takes effect here, at the next block: shrinking drops the newest
        // samples from the back, growing appends zeros there.
        history.resize(latency, 0.0f);
        for (unsigned int i = 0; i < frames; ++i) {
            float value = in[c][i];
            if (latency > 0) {
                // Pushing before popping keeps the length constant and works from the first frame:
                // with latency 2, inputs 1, 2, 3 come out as 0, 0, 1.
                history.push_back(value);
                value = history.front();
                history.pop_front();
            }
            write(out[c], i, value, accumulate);
        }
    }
}

void LatencyEffect::changeLatency(unsigned int latency)
{
    _latency = latency;
    fireLatencyChanged(latency);
}

void LatencyEffect::changeTail(unsigned int tail)
{
    _tail = tail;
    fireTailChanged(tail);
}

TestFactory::TestFactory(std::vector<ModuleInfo> list, Maker maker)
    : modules(std::move(list)), _maker(std::move(maker))
{
}

TestFactory::~TestFactory()
{
    if (deleted != nullptr)
        ++*deleted;
}

Module* TestFactory::newInstance(const Context* context, const std::string& id)
{
    // Logged before the checks, so refused ids show up in created too.
    created.push_back(id);
    bool listed = std::any_of(modules.begin(), modules.end(), [&](const ModuleInfo& m) { return m.id == id; });
    if (!listed || !_maker)
        return nullptr;
    Module* module = _maker(context, id);
    if (module != nullptr)
        module->setContext(context);
    return module;
}

Module* TestFactory::newInstanceByName(const Context* context, const std::string& name)
{
    createdByName.push_back(name);
    // Unlike ids, names are not checked against modules; createsByName alone opens this way, and
    // the maker gets the name in the id's place.
    if (!createsByName || !_maker)
        return nullptr;
    Module* module = _maker(context, name);
    if (module != nullptr)
        module->setContext(context);
    return module;
}

void TestFactory::clear()
{
    ++clears;
    // The logs and the maker stay, but newInstance refuses every id until modules is filled again.
    modules.clear();
}

}  // namespace orvane::test
