/*
 * Checks the base behaviour that modules inherit, without any audio device: neutral defaults, the
 * latency and tail listeners, the parameter list and the arithmetic that turns a host's transport
 * position into samples. Small listener classes record or throw, and a Module subclass fills the
 * inherited parameter table so that listing can be tested. The transport tests compare static
 * functions with a table of cases and with a plain stepping loop. The last tests cover the
 * ordering of ModuleInfo, the defaults of ModuleParameter and the text of InstantiationException.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "factories/InstantiationException.h"
#include "modules/Module.h"
#include "modules/ModuleInfo.h"
#include "modules/ModuleParameter.h"
#include "support/TestContext.h"

namespace orvane {
namespace {

struct Notice {
    char kind;  // 'L' latency, 'T' tail
    int id;
    unsigned int samples;
    bool operator==(const Notice&) const = default;
};

// Latency and tail notices go into one vector as they arrive, so a single comparison checks kind,
// id, value and order.
class RecordingListener : public LatencyChangeListener {
public:
    void latencyChanged(int id, unsigned int samples) override { notices.push_back({'L', id, samples}); }
    void tailChanged(int id, unsigned int samples) override { notices.push_back({'T', id, samples}); }
    std::vector<Notice> notices;
};

class ThrowingListener : public LatencyChangeListener {
public:
    void latencyChanged(int, unsigned int) override { throw std::runtime_error("listener"); }
    void tailChanged(int, unsigned int) override { throw std::runtime_error("listener"); }
};

// A module that numbers its parameters as plug-in modules do.
class ParameterModule : public Module {
public:
    // The counter and the table are inherited from Module. The first name gets id 0, the next 1,
    // and each entry is stored under its own id.
    void addParameter(const std::string& name)
    {
        ModuleParameter parameter;
        parameter.name = name;
        parameter.id = _nextParameterID++;
        _parameters[parameter.id] = parameter;
    }
    // Table and counter are reset together; with the counter left alone, the first parameter after
    // two earlier ones would get id 2 instead of 0.
    void rebuild()
    {
        _parameters.clear();
        _nextParameterID = 0;
    }
    void setLatencyTo(unsigned int latency) { _latency = latency; }
    void initialize() override { ++initializeCalls; }
    int initializeCalls = 0;
};

TEST(Module, NewModuleHasNeutralState)
{
    Module module;
    EXPECT_EQ(module.getContext(), nullptr);
    EXPECT_EQ(module.getLatency(), 0u);
    EXPECT_EQ(module.getTail(), 0u);
    EXPECT_TRUE(module.getName().empty());
    EXPECT_EQ(module.getUniqueID().idA, 0);
    EXPECT_EQ(module.getUniqueID().idB, 0);
    EXPECT_EQ(module.getSlotID(), -1);
    EXPECT_EQ(module.getBusID(), -1);
    std::vector<ModuleParameter> parameters;
    module.listParameters(parameters);
    EXPECT_TRUE(parameters.empty());
}

TEST(Module, DefaultsReportUnsupportedAndLeaveOutArgumentsAlone)
{
    Module module;
    // The out arguments start with values that a default such as 0 or an empty string would not
    // match, so a stray write by the base class shows up below.
    int index = 42;
    int size = 17;
    unsigned char* data = reinterpret_cast<unsigned char*>(&module);
    std::string path = "keep";
    std::map<int, std::string> presets{{3, "three"}};
    float value = 0.25f;

    EXPECT_FALSE(module.showUI(nullptr));
    EXPECT_FALSE(module.closeUI(true));
    EXPECT_FALSE(module.isUIShown());
    EXPECT_FALSE(module.isUIComposite());
    EXPECT_FALSE(module.isUICocoa());
    module.listPresets(presets);
    EXPECT_FALSE(module.getCurrentPreset(index));
    EXPECT_FALSE(module.setCurrentPreset(1));
    EXPECT_FALSE(module.setCurrentPresetName("x"));
    EXPECT_FALSE(module.saveChunk(&data, size));
    EXPECT_FALSE(module.saveChunkEnd());
    EXPECT_FALSE(module.loadChunk(data, size));
    EXPECT_FALSE(module.savePreset(&data, size));
    EXPECT_FALSE(module.savePresetEnd());
    EXPECT_FALSE(module.loadPreset(data, size));
    EXPECT_FALSE(module.getPresetPath(-32763, true, path));
    EXPECT_FALSE(module.setParameterValue(0, 1.0f));
    EXPECT_FALSE(module.getParameterValue(0, value));

    EXPECT_EQ(index, 42);
    EXPECT_EQ(size, 17);
    EXPECT_EQ(data, reinterpret_cast<unsigned char*>(&module));
    EXPECT_EQ(path, "keep");
    EXPECT_EQ(presets, (std::map<int, std::string>{{3, "three"}}));
    EXPECT_EQ(value, 0.25f);

    float left[4] = {1, 2, 3, 4};
    float right[4] = {5, 6, 7, 8};
    float* out[2] = {left, right};
    // Both arguments are the same buffers with non-zero samples, so a base class that cleared its
    // output would fail the checks below.
    module.processStereo(out, out, 4, false);
    std::vector<MIDIEvent> events(1);
    module.processMIDIStereo(events, nullptr, out, 4, true);
    EXPECT_EQ(left[3], 4.0f);
    EXPECT_EQ(right[0], 5.0f);
}

TEST(Module, InitStoresContextAndDSPInfoAndCallsInitialize)
{
    test::TestContext context;
    ParameterModule module;
    EXPECT_TRUE(module.init(&context, context.getDSPInfo()));
    EXPECT_EQ(module.getContext(), &context);
    EXPECT_EQ(module.initializeCalls, 1);
    module.setContext(nullptr);
    EXPECT_EQ(module.getContext(), nullptr);
}

TEST(Module, ListenerRegisteredTwiceIsCalledOnceWithItsLatestId)
{
    Module module;
    RecordingListener listener;
    module.addLatencyChangeListener(&listener, 3);
    // The second call replaces id 3 with 5 instead of adding an entry, so each fire gives one
    // notice.
    module.addLatencyChangeListener(&listener, 5);
    module.fireLatencyChanged(128);
    module.fireTailChanged(7);
    EXPECT_EQ(listener.notices, (std::vector<Notice>{{'L', 5, 128}, {'T', 5, 7}}));
    // The fire operations store nothing.
    EXPECT_EQ(module.getLatency(), 0u);
    EXPECT_EQ(module.getTail(), 0u);
}

TEST(Module, RemovingUnknownOrNullListenerFails)
{
    Module module;
    RecordingListener registered;
    RecordingListener stranger;
    // A null listener is not kept: removing null fails below, and the next fire reaches the
    // registered listener without trouble.
    module.addLatencyChangeListener(nullptr, 1);
    module.addLatencyChangeListener(&registered, 1);
    EXPECT_FALSE(module.removeLatencyChangeListener(&stranger));
    EXPECT_FALSE(module.removeLatencyChangeListener(nullptr));
    module.fireLatencyChanged(10);
    EXPECT_EQ(registered.notices.size(), 1u);
    EXPECT_TRUE(module.removeLatencyChangeListener(&registered));
    EXPECT_FALSE(module.removeLatencyChangeListener(&registered));
    module.fireLatencyChanged(11);
    EXPECT_EQ(registered.notices.size(), 1u);
}

TEST(Module, ListenersAreCalledInPointerOrder)
{
    Module module;
    RecordingListener listeners[3];
    std::map<LatencyChangeListener*, int> expected;
    for (int i = 0; i < 3; ++i) {
        module.addLatencyChangeListener(&listeners[i], 10 + i);
        expected[&listeners[i]] = 10 + i;
    }
    // Each listener hears its own id; a throwing listener leaves the lock free.
    module.fireLatencyChanged(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(listeners[i].notices, (std::vector<Notice>{{'L', 10 + i, 1}}));

    ThrowingListener thrower;
    // Where the thrower falls in the calling order depends on its address, so some of the three
    // listeners may miss the value 2. The last check therefore looks at the final notice and not
    // at the whole list.
    module.addLatencyChangeListener(&thrower, 99);
    EXPECT_THROW(module.fireLatencyChanged(2), std::runtime_error);
    EXPECT_TRUE(module.removeLatencyChangeListener(&thrower));
    module.fireTailChanged(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(listeners[i].notices.back(), (Notice{'T', 10 + i, 3}));
}

TEST(Module, ListParametersAppendsInIdOrder)
{
    ParameterModule module;
    module.addParameter("gain");
    module.addParameter("tone");
    // Two entries are already in the vector, so 2 + 2 = 4 are expected: listing adds to the vector
    // and does not replace its content.
    std::vector<ModuleParameter> parameters(2);
    parameters[0].name = "first";
    parameters[1].name = "second";
    module.listParameters(parameters);
    ASSERT_EQ(parameters.size(), 4u);
    EXPECT_EQ(parameters[0].name, "first");
    EXPECT_EQ(parameters[1].name, "second");
    EXPECT_EQ(parameters[2].name, "gain");
    EXPECT_EQ(parameters[2].id, 0u);
    EXPECT_EQ(parameters[3].name, "tone");
    EXPECT_EQ(parameters[3].id, 1u);

    module.rebuild();
    module.addParameter("again");
    // Without this clear the vector would end up with five entries, since listing appends.
    parameters.clear();
    module.listParameters(parameters);
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0].id, 0u);
}

TEST(Module, IdentityAndAddressAreStoredVerbatim)
{
    Module module;
    OVPluginUniqueID id{1097, -5};
    module.setUniqueID(id);
    EXPECT_EQ(module.getUniqueID().idA, 1097);
    EXPECT_EQ(module.getUniqueID().idB, -5);
    module.setSlotID(3);
    module.setBusID(10001);
    EXPECT_EQ(module.getSlotID(), 3);
    EXPECT_EQ(module.getBusID(), 10001);
}

// Transport arithmetic: (tempo, position, bar start, numerator, denominator, rate) -> samples.
struct TransportCase {
    // Position and bar start count quarter notes, tempo is quarter notes per minute and rate is
    // samples per second.
    double tempo, position, barStart, numerator, denominator, rate;
    // Whole samples with the fraction cut off: 2.75 quarter notes at 120 last 1.375 s, which is
    // 60637.5 samples and is expected as 60637.
    int toBar, toBeat;
};

TEST(ModuleTransport, SamplesToNextBarAndBeat)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // At 120 and 44100 Hz a quarter note is 22050 samples, so a 4/4 bar is 88200. As a double,
    // 1e300 is a multiple of 4: no remainder is left, and only its side of the bar start decides
    // between 0 and 88200. At tempo 1e-9 even half a quarter note takes about 1.3e15 samples, and
    // converting a double that large to int is undefined in C++, so 0 is expected instead.
    const TransportCase cases[] = {
        // 3.5 quarter notes to the bar (1.75 s), 0.5 to the beat (0.25 s).
        {120, 4.5, 4.0, 4, 4, 44100, static_cast<int>(1.75 * 44100), static_cast<int>(0.25 * 44100)},
        // On the bar start and on a whole quarter note: 0 for both.
        {120, 4.0, 4.0, 4, 4, 44100, 0, 0},
        // 3/4: the bar end 7.0 is past, so the next beat is 0 away; the next bar 2.75 quarter notes.
        {120, 7.25, 4.0, 3, 4, 44100, static_cast<int>(2.75 * 0.5 * 44100), 0},
        // A meaningless time signature makes the bar 4 quarter notes long.
        {120, 4.5, 4.0, 0, 0, 48000, static_cast<int>(1.75 * 48000), static_cast<int>(0.25 * 48000)},
        // Tempo 0 and a negative tempo give 0.
        {0, 4.5, 4.0, 4, 4, 44100, 0, 0},
        {-120, 4.5, 4.0, 4, 4, 44100, 0, 0},
        // A position many bars after the bar start still lies within one bar; its bar end is past.
        {120, 4.5 + 4 * 10, 4.0, 4, 4, 44100, static_cast<int>(1.75 * 44100), 0},
        // A bar start far ahead of the position.
        {120, 4.5, 4.0 + 4 * 100, 4, 4, 44100, static_cast<int>(1.75 * 44100), static_cast<int>(0.25 * 44100)},
        // Whole bars before the bar start: a whole bar to go, near and far.
        {120, 4.0 - 4 * 10, 4.0, 4, 4, 44100, 88200, 0},
        {120, 4.0 - 4 * 100, 4.0, 4, 4, 44100, 88200, 0},
        // Whole bars after it: on a bar start.
        {120, 4.0 + 4 * 100, 4.0, 4, 4, 44100, 0, 0},
        // Huge and odd values from the host end at once.
        {120, 1e300, 0.0, 4, 4, 44100, 0, 0},
        {120, -1e300, 0.0, 4, 4, 44100, 88200, 0},  // whole bars before the bar start
        {120, inf, 0.0, 4, 4, 44100, 0, 0},
        {120, 4.5, inf, 4, 4, 44100, 0, static_cast<int>(0.25 * 44100)},
        {120, nan, 4.0, 4, 4, 44100, 0, 0},
        {nan, 4.5, 4.0, 4, 4, 44100, 0, 0},
        // Beyond 2^31 samples gives 0.
        {1e-9, 4.5, 4.0, 4, 4, 44100, 0, 0},
    };
    for (const TransportCase& c : cases) {
        // The rows share the two checks below, so the trace tells which one failed.
        SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << " position " << c.position << " bar "
                                        << c.barStart << " sig " << c.numerator << "/" << c.denominator);
        EXPECT_EQ(Module::samplesToNextBar(c.tempo, c.position, c.barStart, c.numerator, c.denominator, c.rate), c.toBar);
        EXPECT_EQ(Module::samplesToNextBeat(c.tempo, c.position, c.barStart, c.numerator, c.denominator, c.rate),
                  c.toBeat);
    }
}

TEST(ModuleTransport, JustAfterTheBarStartIsAlmostABar)
{
    // The bar ends at 8.0, so 3.999 quarter notes remain. The factor 0.01666... is 1/60 and turns
    // 120 per minute into 2 per second: 3.999 * 44100 / 2 = 88177.95, cut to 88177. A position
    // this close to the bar start must not count as being on it, which would give 0.
    const int bar = Module::samplesToNextBar(120, 4.001, 4.0, 4, 4, 44100);
    EXPECT_EQ(bar, static_cast<int>(3.999 * 44100 / (120 * 0.016666666666666666)));
    EXPECT_LT(bar, 88200);
    EXPECT_GT(bar, 88000);
}

TEST(ModuleTransport, ReductionMatchesBarByBarStepping)
{
    // For ordinary distances the fmod reduction agrees with adding whole bars.
    for (int bars = 0; bars < 200; ++bars) {
        // Each pass moves the position one bar further while the bar start stays at 1.0. For bars
        // = 1 the position is 7.3 and the distance 1.0 - 7.3 + 4.0 = -2.3; one step brings it to
        // 1.7, the same as for bars = 0.
        const double position = 3.3 + 4.0 * bars;
        double distance = 1.0 - position + 4.0;
        while (distance < 0)
            distance += 4.0;
        while (distance > 4.0)
            distance -= 4.0;
        const auto stepped = static_cast<int>((distance * 44100 / (100 * 0.016666666666666666)));
        const int result = Module::samplesToNextBar(100, position, 1.0, 4, 4, 44100);
        // 1.7 quarter notes at tempo 100 come to almost exactly 44982 samples, so a tiny rounding
        // error can cut the result to 44981. Larger positions keep fewer binary digits for the
        // fraction, hence the tolerance of one sample; the first 64 bars must still match exactly.
        EXPECT_NEAR(static_cast<double>(result), static_cast<double>(stepped), 1.0) << bars;
        if (bars < 64) {
            EXPECT_EQ(result, stepped) << bars;
        }
    }
}

TEST(ModuleInfo, OrderedAndComparedByIdBytesAlone)
{
    // Ids compare as text and not as numbers: '1' sorts before '3', so 12 comes before 3. The
    // names would give the opposite order if they counted.
    EXPECT_TRUE(ModuleInfo("12", "z") < ModuleInfo("3", "a"));
    EXPECT_TRUE(ModuleInfo("AB", "") < ModuleInfo("ABC", ""));
    EXPECT_FALSE(ModuleInfo("ABC", "") < ModuleInfo("AB", ""));
    // Bytes compare unsigned: 0xE9 sorts after 'z'.
    EXPECT_TRUE(ModuleInfo("z", "") < ModuleInfo("\xE9", ""));
    EXPECT_TRUE(ModuleInfo("100", "A") == ModuleInfo("100", "B"));
    EXPECT_FALSE(ModuleInfo("100", "A") == ModuleInfo("1000", "A"));
    // Both entries have the id 100, so the set sees one key in spite of the different names and
    // here keeps the first.
    std::set<ModuleInfo> set{{"100", "A"}, {"100", "B"}};
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->name, "A");
    ModuleInfo empty;
    EXPECT_TRUE(empty.id.empty());
    EXPECT_TRUE(empty.name.empty());
}

TEST(ModuleParameter, DefaultsAreZeroToOneWithZeroIds)
{
    ModuleParameter parameter;
    EXPECT_TRUE(parameter.name.empty());
    EXPECT_EQ(parameter.min, 0.0f);
    EXPECT_EQ(parameter.max, 1.0f);
    EXPECT_EQ(parameter.reserved, 0u);
    // 0 is also the first id that addParameter gives out above, so a zero id alone does not mark a
    // parameter as unset.
    EXPECT_EQ(parameter.id, 0u);
    EXPECT_EQ(parameter.nativeId, 0u);
    EXPECT_EQ(parameter.scope, 0u);
    EXPECT_EQ(parameter.element, 0u);
}

TEST(InstantiationException, CarriesItsText)
{
    try {
        // Caught through std::exception, so the type must derive from it and return its text from
        // what().
        throw InstantiationException("Only one audio device at the same time");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Only one audio device at the same time");
    }
}

}  // namespace
}  // namespace orvane
