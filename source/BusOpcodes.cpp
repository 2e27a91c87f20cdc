/*
 * Answers the host's bus and meter requests by forwarding them to the engine graph, which holds
 * the state. For gain, pan and bypass, i1 selects the bus, f or i2 carries a new value, and a
 * points to the host's memory for an answer. Setters turn the graph's answer into a result code
 * with resultOf; getters write through answerValue, and the meters through answerAudioStat.
 */
#include "BusOpcodes.h"
#include "HostFields.h"
#include "OrvaneEngineManager.h"
#include "graph/GraphManager.h"

namespace orvane {

namespace {

// Copies one channel's level statistics into the host's record once the read succeeded.
template <class Read>
int answerAudioStat(void* out, Read&& read)
{
    // Checked before the read, so a null record never reaches the graph.
    if (out == nullptr)
        return inputParameterIsNull();
    bool clip = false;
    float max = 0.0f, hold = 0.0f, lastPeak = 0.0f;
    // The values land in locals first: a failed read returns 1 and leaves the host's record as it
    // was.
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

int opBusPreGainSet(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().setBusPreGain(args.i1, args.f));
}

int opBusPreGainGet(EngineManager&, const OpcodeArgs& args)
{
    return answerValue<float>(args.a, [&](float& gain) { return engineGraph().getBusPreGain(args.i1, gain); });
}

int opBusPostGainSet(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().setBusPostGain(args.i1, args.f));
}

int opBusPostGainGet(EngineManager&, const OpcodeArgs& args)
{
    return answerValue<float>(args.a, [&](float& gain) { return engineGraph().getBusPostGain(args.i1, gain); });
}

int opBusPanSet(EngineManager&, const OpcodeArgs& args)
{
    return resultOf(engineGraph().setBusPan(args.i1, args.f));
}

int opBusPanGet(EngineManager&, const OpcodeArgs& args)
{
    return answerValue<float>(args.a, [&](float& pan) { return engineGraph().getBusPan(args.i1, pan); });
}

int opBusBypassSet(EngineManager&, const OpcodeArgs& args)
{
    // Only 1 switches bypass on; 0, 2 or -1 switch it off.
    return resultOf(engineGraph().setBusBypass(args.i1, args.i2 == 1));
}

int opBusBypassGet(EngineManager&, const OpcodeArgs& args)
{
    return answerValue<bool>(args.a, [&](bool& bypassed) { return engineGraph().isBusBypassed(args.i1, bypassed); });
}

int opChannelAudioStatGet(EngineManager&, const OpcodeArgs& args)
{
    // Meter 0 is the graph's output, any other its input.
    return answerAudioStat(args.a, [&](bool& clip, float& max, float& hold, float& lastPeak) {
        return engineGraph().getAudioStatForChannel(args.i1, clip, max, hold, lastPeak, args.i2 == 0);
    });
}

int opBusAudioStatGet(EngineManager&, const OpcodeArgs& args)
{
    return answerAudioStat(args.a, [&](bool& clip, float& max, float& hold, float& lastPeak) {
        // Here i2 goes to the graph unchanged, whereas opChannelAudioStatGet reduces it to output
        // (0) or input.
        return engineGraph().getBusAudioStat(args.i1, args.i2, clip, max, hold, lastPeak);
    });
}

int opAudioStatEnable(EngineManager&, const OpcodeArgs& args)
{
    // Any i1 other than 1 disables the statistics, and the answer is 0 either way.
    engineGraph().enableAudioStat(args.i1 == 1);
    return 0;
}

}  // namespace orvane
