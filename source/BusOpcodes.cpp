#include "HostFields.h"
#include "OrvaneEngineManager.h"
#include "graph/GraphManager.h"

namespace orvane {

namespace {

// Copies one channel's level statistics into the host's record once the read succeeded.
template <class Read>
int answerAudioStat(void* out, Read&& read)
{
    if (out == nullptr)
        return inputParameterIsNull();
    bool clip = false;
    float max = 0.0f, hold = 0.0f, lastPeak = 0.0f;
    if (!read(clip, max, hold, lastPeak))
        return 1;
    OVAudioStatRecord* record = static_cast<OVAudioStatRecord*>(out);
    record->clip = clip ? 1 : 0;
    record->max = max;
    record->hold = hold;
    record->lastPeak = lastPeak;
    return 0;
}

}  // namespace

int EngineManager::opBusPreGainSet(const OpcodeArgs& args)
{
    return resultOf(graph().setBusPreGain(args.i1, args.f));
}

int EngineManager::opBusPreGainGet(const OpcodeArgs& args)
{
    return answerValue<float>(args.a, [&](float& gain) { return graph().getBusPreGain(args.i1, gain); });
}

int EngineManager::opBusPostGainSet(const OpcodeArgs& args)
{
    return resultOf(graph().setBusPostGain(args.i1, args.f));
}

int EngineManager::opBusPostGainGet(const OpcodeArgs& args)
{
    return answerValue<float>(args.a, [&](float& gain) { return graph().getBusPostGain(args.i1, gain); });
}

int EngineManager::opBusPanSet(const OpcodeArgs& args)
{
    return resultOf(graph().setBusPan(args.i1, args.f));
}

int EngineManager::opBusPanGet(const OpcodeArgs& args)
{
    return answerValue<float>(args.a, [&](float& pan) { return graph().getBusPan(args.i1, pan); });
}

int EngineManager::opBusBypassSet(const OpcodeArgs& args)
{
    return resultOf(graph().setBusBypass(args.i1, args.i2 == 1));
}

int EngineManager::opBusBypassGet(const OpcodeArgs& args)
{
    return answerValue<bool>(args.a, [&](bool& bypassed) { return graph().isBusBypassed(args.i1, bypassed); });
}

int EngineManager::opChannelAudioStatGet(const OpcodeArgs& args)
{
    // Meter 0 is the graph's output, any other its input.
    return answerAudioStat(args.a, [&](bool& clip, float& max, float& hold, float& lastPeak) {
        return graph().getAudioStatForChannel(args.i1, clip, max, hold, lastPeak, args.i2 == 0);
    });
}

int EngineManager::opBusAudioStatGet(const OpcodeArgs& args)
{
    return answerAudioStat(args.a, [&](bool& clip, float& max, float& hold, float& lastPeak) {
        return graph().getBusAudioStat(args.i1, args.i2, clip, max, hold, lastPeak);
    });
}

int EngineManager::opAudioStatEnable(const OpcodeArgs& args)
{
    graph().enableAudioStat(args.i1 == 1);
    return 0;
}

}  // namespace orvane
