// Which host notices a hosted plug-in's automation becomes: an instrument's
// by its slot, an effect's by its strip and position, the master strip's
// (bus -1) included.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "OrvaneEngineManager.h"
#include "support/ScopedLog.h"
#include "support/TestVSTPlugins.h"
#include "support/VSTEditorFixture.h"

namespace orvane {
namespace {

// The fields follow the order of the callback's numbers, and the defaulted comparison covers them
// all. The float is compared exactly, which 0.75 allows because it has an exact binary form.
struct Notice {
    int code, i1, i2, i3;
    float f;
    bool operator==(const Notice&) const = default;
};

std::mutex g_lock;
std::vector<Notice> g_notices;

int record(int code, void*, void*, int i1, int i2, int i3, float f, void*)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Keeps the notices about parameters and drops the rest; the test relies on the wanted codes
    // lying between these two.
    if (code >= kOV_Host_EffectParameterValueChanged && code <= kOV_Host_InstrumentParameterListChanged)
        g_notices.push_back({code, i1, i2, i3, f});
    return 0;
}

std::vector<Notice> take()
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Moving from the vector leaves it empty for the next round, and the lock is held until the
    // result has been built.
    return std::move(g_notices);
}

TEST(VSTModuleNotices, AutomationGoesToTheInstrumentOrTheStripThatHoldsThePlugin)
{
    test::ScratchDir dir;
    const std::string path = test::installTestVST(dir.path(), "Notices-effect.so");
    EngineManager::getInstance()->setHostCallback(&record, nullptr);
    struct Case {
        const char* what;
        int bus;  // 0: an instrument, no strip
        int slot;
        Notice expected;
    };
    // An effect's notice carries bus, then slot; an instrument's carries its slot first and no
    // bus. The slot 4 therefore stands where 10001 and -1 stand for the effects.
    const Case cases[] = {
        {"instrument", 0, 4, {kOV_Host_InstrumentParameterValueChanged, 4, 0, 0, 0.75f}},
        {"send bus effect", 10001, 2, {kOV_Host_EffectParameterValueChanged, 10001, 2, 0, 0.75f}},
        {"master strip effect", -1, 3, {kOV_Host_EffectParameterValueChanged, -1, 3, 0, 0.75f}},
    };
    for (const Case& c : cases) {
        test::HostedEditor hosted(path, c.slot);
        ASSERT_TRUE(hosted.loaded) << c.what;
        if (c.bus != 0)
            hosted.module->setBusID(c.bus);
        // Drops what loading and setting the bus may have reported, so the count below covers the
        // one automation call.
        take();
        VSTModule::Master(hosted.module->getEffect(), audioMasterAutomate, 0, 0, nullptr, 0.75f);
        const std::vector<Notice> notices = take();
        ASSERT_EQ(1u, notices.size()) << c.what;
        EXPECT_EQ(c.expected, notices[0]) << c.what;
    }
    EngineManager::getInstance()->setHostCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace orvane
