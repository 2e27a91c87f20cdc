// The header-only test unit through the real export: it renders on the
// master strip in the buffers the engine lends its input in and in buffers of
// its own, and its parameter whose name is not ASCII is listed, turned into
// ASCII.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/ExportPlaying.h"
#include "support/ScopedHome.h"
#include "support/TestComponents.h"
#include "support/TestHost.h"
#include "test_au/HeaderOnlyUnit.h"

namespace {

using orvane::test::TestHost;

constexpr float kSignal = 0.25f;

class HeaderOnlyUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        components.install("HeaderOnlyUnit");
        host = std::make_unique<TestHost>(TestHost::defaultEnginePath(), true);
        ASSERT_EQ(host->initialize(), 0);
        OVPluginUniqueID id = orvane::test::scannedPluginId(*host, kOV_Engine_AU_List, "Header Only");
        ASSERT_EQ(host->call(kOV_Engine_Effect_Add, &id, nullptr, OV_MASTER_BUS, 0), 0) << host->lastError();
    }

    int setParameter(int parameter, float value)
    {
        return host->call(kOV_Engine_Effect_Parameter_Value_Set, nullptr, nullptr, OV_MASTER_BUS, 0, parameter, value);
    }

    // The mean level of the recorded left channel after the first blocks, with a steady signal in.
    float renderedLevel()
    {
        orvane::test::OfflineRenderSetup setup;
        setup.seconds = 0.25;
        setup.signal = [](int64_t) { return kSignal; };
        const std::string file = home.root() + "/render" + std::to_string(renders++) + ".wav";
        const std::vector<float> left = orvane::test::renderOfflineRecorded(*host, file, setup).left;
        if (left.size() < 4096)
            return -1.0f;
        double sum = 0.0;
        for (size_t i = 2048; i < left.size(); ++i)
            sum += std::fabs(left[i]);
        return static_cast<float>(sum / static_cast<double>(left.size() - 2048));
    }

    orvane::test::ScopedHome home;
    orvane::test::ScopedComponentFolder components;
    std::unique_ptr<TestHost> host;
    int renders = 0;
};

TEST_F(HeaderOnlyUnit, RendersInTheEnginesBuffersAndInItsOwn)
{
    const float unity = renderedLevel();
    ASSERT_GT(unity, kSignal / 4) << "the unit renders in the buffers the engine lends";
    ASSERT_EQ(setParameter(0, 2.0f), 0) << host->lastError();
    EXPECT_NEAR(renderedLevel(), 2 * unity, 1e-4f);
    ASSERT_EQ(setParameter(1, 1.0f), 0) << host->lastError();
    EXPECT_NEAR(renderedLevel(), 2 * unity, 1e-4f) << "the unit renders in its own buffers";
    EXPECT_EQ(host->lastError(), "");
}

TEST_F(HeaderOnlyUnit, ANameThatIsNotASCIIIsListedAsASCII)
{
    int count = 0;
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_List, nullptr, &count, OV_MASTER_BUS, 0), 0);
    std::vector<OVParameterRecord> records(static_cast<size_t>(count));
    ASSERT_EQ(host->call(kOV_Engine_Effect_Parameter_List, records.data(), &count, OV_MASTER_BUS, 0, count), 0);
    std::vector<std::string> names;
    for (const OVParameterRecord& record : records)
        names.push_back(record.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Gain", "Own buffers", "Hohe us"}));
}

}  // namespace
