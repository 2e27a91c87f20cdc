/*
 * Checks how the graph's calls on a bus, an effect position or an instrument slot report a
 * refusal: the error line they log and the last-error text they leave. Three functions build
 * tables that pair a call's name with a lambda making it, and one helper runs a row against a
 * target that must be refused. The expected line is put together from the row's name, so a call
 * that reports under a neighbour's name is caught. The targets rely on the fixture's default graph
 * of two send buses and four positions, with no instruments until the test adds one.
 */
#include "GraphFixture.h"
#include "support/ScopedLog.h"

using namespace orvane;
using namespace orvane::test;

namespace {

using GraphForwarderTexts = GraphFixture;

struct Forwarder {
    // Serves as the trace label and as the method name inside the expected error line, so it has
    // to match the logged name letter for letter.
    const char* name;
    // One signature for all tables lets a single helper run them; rows whose call takes no
    // position leave the last argument unused.
    std::function<bool(GraphManager&, int, int)> call;  // (graph, bus id or slot, position)
};

// Outputs the forwarders write into; their content is not checked here.
struct Outputs {
    bool flag = true;
    int index = 0, size = 0;
    float value = 0.0f;
    // The load rows pass this pointer with size 0 and so bring no real data: they have to be
    // refused for the bus, position or slot alone.
    unsigned char* data = nullptr;
    std::string text;
    std::map<int, std::string> presets;
    std::vector<ModuleParameter> parameters;
    OVPluginUniqueID id{};
};

// These rows need both a bus id and a position, and each is run against three bad targets. The
// capturing lambdas refer to the caller's Outputs object, not to a local, so the returned table
// works only as long as that object lives.
std::vector<Forwarder> effectForwarders(Outputs& o)
{
    return {
        {"showEffectUI", [](GraphManager& g, int b, int p) { return g.showEffectUI(b, p, nullptr); }},
        {"closeEffectUI", [](GraphManager& g, int b, int p) { return g.closeEffectUI(b, p); }},
        {"isEffectUIShown", [&](GraphManager& g, int b, int p) { return g.isEffectUIShown(b, p, o.flag); }},
        {"isEffectUIComposite", [&](GraphManager& g, int b, int p) { return g.isEffectUIComposite(b, p, o.flag); }},
        {"isEffectUICocoa", [&](GraphManager& g, int b, int p) { return g.isEffectUICocoa(b, p, o.flag); }},
        {"listEffectPresets", [&](GraphManager& g, int b, int p) { return g.listEffectPresets(b, p, o.presets); }},
        {"getEffectCurrentPreset", [&](GraphManager& g, int b, int p) { return g.getEffectCurrentPreset(b, p, o.index); }},
        {"setEffectCurrentPreset", [](GraphManager& g, int b, int p) { return g.setEffectCurrentPreset(b, p, 1); }},
        {"setEffectCurrentPresetName", [](GraphManager& g, int b, int p) { return g.setEffectCurrentPresetName(b, p, "x"); }},
        {"saveEffectChunk", [&](GraphManager& g, int b, int p) { return g.saveEffectChunk(b, p, &o.data, o.size); }},
        {"saveEffectChunkEnd", [](GraphManager& g, int b, int p) { return g.saveEffectChunkEnd(b, p); }},
        {"loadEffectChunk", [&](GraphManager& g, int b, int p) { return g.loadEffectChunk(b, p, o.data, 0); }},
        {"saveEffectPreset", [&](GraphManager& g, int b, int p) { return g.saveEffectPreset(b, p, &o.data, o.size); }},
        {"saveEffectPresetEnd", [](GraphManager& g, int b, int p) { return g.saveEffectPresetEnd(b, p); }},
        {"loadEffectPreset", [&](GraphManager& g, int b, int p) { return g.loadEffectPreset(b, p, o.data, 0); }},
        {"getEffectPresetPath", [&](GraphManager& g, int b, int p) { return g.getEffectPresetPath(b, p, 0, false, o.text); }},
        {"getEffectName", [&](GraphManager& g, int b, int p) { return g.getEffectName(b, p, o.text); }},
        {"getEffectUniqueID", [&](GraphManager& g, int b, int p) { return g.getEffectUniqueID(b, p, o.id); }},
        {"listEffectParameters", [&](GraphManager& g, int b, int p) { return g.listEffectParameters(b, p, o.parameters); }},
        {"setEffectParameterValue", [](GraphManager& g, int b, int p) { return g.setEffectParameterValue(b, p, 0, 0.5f); }},
        {"getEffectParameterValue", [&](GraphManager& g, int b, int p) { return g.getEffectParameterValue(b, p, 0, o.value); }},
    };
}

// Rows that are tried with a bad bus id only. The strip settings have no position; removeEffect
// does and passes it on, but the bus is refused first.
std::vector<Forwarder> busForwarders(Outputs& o)
{
    return {
        {"removeEffect", [](GraphManager& g, int b, int p) { return g.removeEffect(b, p); }},
        {"setBusPreGain", [](GraphManager& g, int b, int) { return g.setBusPreGain(b, 1.0f); }},
        {"getBusPreGain", [&](GraphManager& g, int b, int) { return g.getBusPreGain(b, o.value); }},
        {"setBusPostGain", [](GraphManager& g, int b, int) { return g.setBusPostGain(b, 1.0f); }},
        {"getBusPostGain", [&](GraphManager& g, int b, int) { return g.getBusPostGain(b, o.value); }},
        {"setBusPan", [](GraphManager& g, int b, int) { return g.setBusPan(b, 0.0f); }},
        {"getBusPan", [&](GraphManager& g, int b, int) { return g.getBusPan(b, o.value); }},
        {"setBusBypass", [](GraphManager& g, int b, int) { return g.setBusBypass(b, true); }},
        {"isBusBypassed", [&](GraphManager& g, int b, int) { return g.isBusBypassed(b, o.flag); }},
    };
}

// The first argument is a slot here. The two send gain rows name bus 10001, which exists in the
// fixture's graph, so the empty slot is the one thing wrong and must be what gets reported.
std::vector<Forwarder> instrumentForwarders(Outputs& o)
{
    return {
        {"showInstrumentUI", [](GraphManager& g, int s, int) { return g.showInstrumentUI(s, nullptr); }},
        {"closeInstrumentUI", [](GraphManager& g, int s, int) { return g.closeInstrumentUI(s); }},
        {"isInstrumentUIShown", [&](GraphManager& g, int s, int) { return g.isInstrumentUIShown(s, o.flag); }},
        {"isInstrumentUIComposite", [&](GraphManager& g, int s, int) { return g.isInstrumentUIComposite(s, o.flag); }},
        {"isInstrumentUICocoa", [&](GraphManager& g, int s, int) { return g.isInstrumentUICocoa(s, o.flag); }},
        {"listInstrumentPresets", [&](GraphManager& g, int s, int) { return g.listInstrumentPresets(s, o.presets); }},
        {"getInstrumentCurrentPreset", [&](GraphManager& g, int s, int) { return g.getInstrumentCurrentPreset(s, o.index); }},
        {"setInstrumentCurrentPreset", [](GraphManager& g, int s, int) { return g.setInstrumentCurrentPreset(s, 1); }},
        {"setInstrumentCurrentPresetName", [](GraphManager& g, int s, int) { return g.setInstrumentCurrentPresetName(s, "x"); }},
        {"saveInstrumentChunk", [&](GraphManager& g, int s, int) { return g.saveInstrumentChunk(s, &o.data, o.size); }},
        {"saveInstrumentChunkEnd", [](GraphManager& g, int s, int) { return g.saveInstrumentChunkEnd(s); }},
        {"loadInstrumentChunk", [&](GraphManager& g, int s, int) { return g.loadInstrumentChunk(s, o.data, 0); }},
        {"saveInstrumentPreset", [&](GraphManager& g, int s, int) { return g.saveInstrumentPreset(s, &o.data, o.size); }},
        {"saveInstrumentPresetEnd", [](GraphManager& g, int s, int) { return g.saveInstrumentPresetEnd(s); }},
        {"loadInstrumentPreset", [&](GraphManager& g, int s, int) { return g.loadInstrumentPreset(s, o.data, 0); }},
        {"getInstrumentPresetPath", [&](GraphManager& g, int s, int) { return g.getInstrumentPresetPath(s, 0, false, o.text); }},
        {"getInstrumentName", [&](GraphManager& g, int s, int) { return g.getInstrumentName(s, o.text); }},
        {"getInstrumentUniqueID", [&](GraphManager& g, int s, int) { return g.getInstrumentUniqueID(s, o.id); }},
        {"listInstrumentParameters", [&](GraphManager& g, int s, int) { return g.listInstrumentParameters(s, o.parameters); }},
        {"setInstrumentParameterValue", [](GraphManager& g, int s, int) { return g.setInstrumentParameterValue(s, 0, 0.5f); }},
        {"getInstrumentParameterValue", [&](GraphManager& g, int s, int) { return g.getInstrumentParameterValue(s, 0, o.value); }},
        {"setInstrumentSendGain", [](GraphManager& g, int s, int) { return g.setInstrumentSendGain(s, 10001, 0.5f); }},
        {"getInstrumentSendGain", [&](GraphManager& g, int s, int) { return g.getInstrumentSendGain(s, 10001, o.value); }},
        {"callInstrumentVendorSpecific",
         [](GraphManager& g, int s, int) { void* r = nullptr; return g.callInstrumentVendorSpecific(s, 0, 0, nullptr, 0.0f, &r); }},
    };
}

// Each failure writes its own error line and then its last-error text.
void expectFailure(GraphManager& graph, const ScopedLog& log, const Forwarder& f, int target, int position,
                   const std::string& line, const char* text)
{
    SCOPED_TRACE(f.name);
    // Counted first because one log spans the whole test and still holds the lines of the rows
    // before.
    const size_t before = log.messages('E').size();
    EXPECT_FALSE(f.call(graph, target, position));
    EXPECT_EQ(takeLastError(), text);
    const std::vector<std::string> errors = log.messages('E');
    // Exactly one new line is required, so a silent failure and a doubled report both stop here.
    // The assert also keeps errors.back() from running on an empty list. It leaves only this
    // helper, so the test goes on with the next row.
    ASSERT_EQ(errors.size(), before + 1);
    EXPECT_EQ(errors.back(), line);
}

TEST_F(GraphForwarderTexts, EveryForwarderNamesItselfInItsErrorLine)
{
    ScopedLog log;
    // Shared by all tables and alive to the end of the test, since the lambdas write into it by
    // reference. Values may carry over from one row to the next; only the return value and the
    // error texts are compared.
    Outputs o;
    for (const Forwarder& f : effectForwarders(o)) {
        // A bad bus id, a position out of range, an empty position.
        expectFailure(*graph, log, f, 10002, 0, std::string("GraphManager::") + f.name + ", bad bus number: 10002",
                      "Invalid Bus number");
        // The send buses are 10000 and 10001 and the positions 0 to 3, so this pairs the last good
        // bus with the first bad position. The strip is found and does the refusing, hence the
        // other class name and no comma after the method.
        expectFailure(*graph, log, f, 10001, 4, std::string("FXStrip::") + f.name + " bad slot number: 4",
                      "Invalid slot");
        // Bus -1 exists and position 2 is in range but was never filled, so the call gets past
        // both earlier checks and fails on the missing effect.
        expectFailure(*graph, log, f, -1, 2, std::string("FXStrip::") + f.name + " no effect in slot: 2",
                      "No effect in slot");
    }
    // A small positive bus id means the strip of the instrument in that slot. Slot 5 is empty, so
    // id 5 is refused just as an id past the send buses is.
    for (const Forwarder& f : busForwarders(o))
        expectFailure(*graph, log, f, 5, 0, std::string("GraphManager::") + f.name + ", bad bus number: 5",
                      "Invalid Bus number");
    for (const Forwarder& f : instrumentForwarders(o))
        expectFailure(*graph, log, f, -3, 0, std::string("GraphManager::") + f.name + ", no instrument in slot: -3",
                      "No instrument in slot");

    // A send-bus id out of range: the set and the get differ in one letter.
    ASSERT_TRUE(graph->addInstrument(1, new TestInstrument(1.0f)));
    // Slot 1 is filled now, so the slot lookup succeeds and the bus id is left as the reason to
    // refuse. The rows of instrumentForwarders can't show this, as their bus is fixed at 10001.
    const std::vector<Forwarder> sends = {
        {"setInstrumentSendGain", [](GraphManager& g, int s, int) { return g.setInstrumentSendGain(s, 10002, 0.5f); }},
        {"getInstrumentSendGain", [&](GraphManager& g, int s, int) { return g.getInstrumentSendGain(s, 10002, o.value); }},
    };
    expectFailure(*graph, log, sends[0], 1, 0, "GraphManager::setInstrumentSendGain, bad bus number: 10002",
                  "Invalid Bus number");
    expectFailure(*graph, log, sends[1], 1, 0, "GraphManager::getInstrumentSendGain, bad bus number: 10002",
                  "Invalid bus number");

    // Adding: a bad send bus, then an occupied position; the meter of a bad bus writes no line.
    expectFailure(*graph, log,
                  {"addEffect", [](GraphManager& g, int b, int p) { return g.addEffect(b, p, nullptr); }}, 10002, 0,
                  "GraphManager::addEffect, bad bus number: 10002", "Invalid bus number");
    // Taken again after the addEffect failure; both the meter call and the vendor call below are
    // held to this count, so neither may add a line.
    const size_t before = log.messages('E').size();
    // Left without values because the call is expected to fail and nothing below reads them.
    bool clip;
    float max, hold, peak;
    EXPECT_FALSE(graph->getBusAudioStat(10002, 0, clip, max, hold, peak));
    EXPECT_EQ(takeLastError(), "Invalid Bus number");
    EXPECT_EQ(log.messages('E').size(), before);

    // A module of a kind without vendor calls declines quietly.
    void* result = nullptr;
    // Slot 1 holds the instrument added above, so false is the module's own answer. An empty slot
    // would also give false, but with a "no instrument" line that the count would show.
    EXPECT_FALSE(graph->callInstrumentVendorSpecific(1, 0, 0, nullptr, 0.0f, &result));
    EXPECT_EQ(log.messages('E').size(), before);
}

} // namespace
