// Where a unit renders: the header-only test unit pulls its input with null
// buffers, into the buffers the module lends, or into buffers of its own; in
// both the module mixes exactly what the unit made of the host's input.

#include <gtest/gtest.h>

#include <memory>

#include "modules/AUModule.h"
#include "support/LastError.h"
#include "support/ScopedLog.h"
#include "support/StereoBuffer.h"
#include "support/TestComponents.h"
#include "support/TestContext.h"
#include "test_au/HeaderOnlyUnit.h"

namespace orvane {
namespace {

constexpr unsigned kFrames = 512;

TEST(AUModuleLentBuffers, AUnitRendersInLentBuffersOrInItsOwn)
{
    test::ScopedLog log;
    test::ScopedComponentFolder components;
    components.install("HeaderOnlyUnit");
    test::TestContext context;
    AUModule module("id", OV_FOUR_CC('a', 'u', 'f', 'x'), OV_FOUR_CC('H', 'd', 'r', '1'), OV_FOUR_CC('O', 'r', 'v', 'n'),
                    "header only", 2, 2);
    module.setContext(&context);
    ASSERT_TRUE(module.init(&context, context.getDSPInfo())) << test::takeLastError();
    ASSERT_EQ(platform::AudioUnitSetParameter(module.audioUnit(), 0, kAudioUnitScope_Global, 0, 1.5f, 0), noErr);

    auto report = [&] {
        HeaderOnlyReport answer{};
        uint32_t size = sizeof(answer);
        EXPECT_EQ(platform::AudioUnitGetProperty(module.audioUnit(), kHeaderOnlyProperty_Report,
                                                 kAudioUnitScope_Global, 0, &answer, &size),
                  noErr);
        return answer;
    };
    test::StereoBuffer in(kFrames, 0.25f, -0.5f);
    for (float own : {0.0f, 1.0f}) {
        SCOPED_TRACE(own);
        ASSERT_EQ(platform::AudioUnitSetParameter(module.audioUnit(), 1, kAudioUnitScope_Global, 0, own, 0), noErr);
        const HeaderOnlyReport before = report();
        test::StereoBuffer out(kFrames);
        module.processStereoReplacing(in.channels(), out.channels(), kFrames);
        for (unsigned i = 0; i < kFrames; i += 97) {
            EXPECT_FLOAT_EQ(out.left[i], 0.375f) << i;
            EXPECT_FLOAT_EQ(out.right[i], -0.75f) << i;
        }
        const HeaderOnlyReport after = report();
        EXPECT_EQ(after.rendersInHostBuffers - before.rendersInHostBuffers, own == 0.0f ? 1u : 0u);
        EXPECT_EQ(after.rendersInOwnBuffers - before.rendersInOwnBuffers, own == 0.0f ? 0u : 1u);
    }
    EXPECT_FALSE(log.contains('E', " is 0"));
}

}  // namespace
}  // namespace orvane
