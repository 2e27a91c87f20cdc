/*
 * Checks the shared-memory and message layouts both ends of the link rely on, using addresses and
 * raw bytes where a field name would hide a shift.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ipc/IPCProtocol.h"

using namespace orvane;
using namespace orvane::ipc;
using orvane::machport::MessageHeader;

// The layouts are fixed by static_asserts in the header; these check the
// places the two ends compute rather than name.
TEST(IPCProtocol, AudioChannelsAndMIDIRoom)
{
    // Static storage keeps the region, over 64 KB before the first sample, off the stack.
    static IPCSharedMemory region;
    auto base = reinterpret_cast<const char*>(&region);
    const uint32_t frames = 512;
    auto left = reinterpret_cast<const char*>(&region.audioData.audio[0]) - base;
    // The right channel starts at the block's frame count, not at a fixed place: with 512 frames
    // it lies 2048 bytes after the left.
    auto right = reinterpret_cast<const char*>(&region.audioData.audio[frames]) - base;
    EXPECT_EQ(left, 0x1000 + 0x10000);
    EXPECT_EQ(right, left + 4 * frames);
    // The largest block still fits both channels.
    EXPECT_EQ(IPCSharedAudioData::kMaxFrames * 2 * sizeof(float) + IPCSharedAudioData::kAudioOffset,
              IPCSharedAudioData::kSize);
    // The MIDI events end exactly where the audio begins, so raising their capacity alone would
    // run into the samples.
    EXPECT_EQ(offsetof(IPCSharedAudioData, midiStreamOutEvents) +
                  IPCSharedAudioData::kMaxMIDIOutEvents * sizeof(IPCMIDIEvent),
              IPCSharedAudioData::kAudioOffset);
}

TEST(IPCProtocol, NamesBlockStartsWithTheChannelRecord)
{
    ReWireChannels record{};
    record.changed = 1;
    // Bit 31 of word 3 is position 3 * 32 + 31 = 127, the index of the last channel name set
    // below.
    record.channelEnabled[3] = 0x80000000u;
    record.busNameChanged = 1u << 7;
    std::strcpy(record.busName[7], "Bus seven");
    std::strcpy(record.channelName[127], "Last channel");
    IPCSharedNamesData names{};
    std::memcpy(&names, &record, sizeof record);
    EXPECT_EQ(names.changed, 1u);
    EXPECT_EQ(names.channelEnabled[3], 0x80000000u);
    EXPECT_EQ(names.busNameChanged, 1u << 7);
    // Bus name 7 sits at 64 + 32 * 7 = 288; reading it by raw offset catches a shift that the
    // named fields would follow.
    EXPECT_STREQ(reinterpret_cast<const char*>(&names) + 288, "Bus seven");
    EXPECT_STREQ(names.channelName[127], "Last channel");
    EXPECT_EQ(reinterpret_cast<const char*>(names.channelName[127]) - reinterpret_cast<const char*>(&names),
              320 + 32 * 127);
}

TEST(IPCProtocol, MessageConstants)
{
    EXPECT_EQ(kRequestBits, 0x1513u);
    EXPECT_EQ(kAttachRequestBits, 0x80001513u);
    EXPECT_EQ(sizeof(AttachRequestMessage), 80u);
    EXPECT_EQ(sizeof(ReceiveBuffer), 88u);
    EXPECT_EQ(kSharedMemSize, 528384u);
    // The reply goes back to port 7 with the bits 0x12 kept, while 8 is dropped and the local port
    // cleared.
    MessageHeader request = bareMessage(0x12, 7, 8, kProcessRequest);
    MessageHeader reply = replyTo(request, kProcessReply);
    EXPECT_EQ(reply.bits, 0x12u);
    EXPECT_EQ(reply.remotePort, 7u);
    EXPECT_EQ(reply.localPort, 0u);
    EXPECT_EQ(reply.size, 24u);
}
