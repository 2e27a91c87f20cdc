#include "graph/ReWireChannels.h"

#include <gtest/gtest.h>

#include <cstring>

using orvane::ReWireChannels;

// The peer reads the record byte by byte: check the slot addresses it uses.
TEST(ReWireChannelsLayout, NameSlotsSitAtTheirFixedOffsets)
{
    ReWireChannels record;
    std::memset(&record, 0, sizeof record);
    const auto* base = reinterpret_cast<const char*>(&record);
    EXPECT_EQ(reinterpret_cast<const char*>(record.busName[3]) - base, 64 + 32 * 3);
    EXPECT_EQ(reinterpret_cast<const char*>(record.channelName[127]) - base, 320 + 32 * 127);
    EXPECT_EQ(reinterpret_cast<const char*>(&record.channelNameChanged[3]) - base, 36);
    EXPECT_EQ(sizeof record.channelName[0], 32u);
}
