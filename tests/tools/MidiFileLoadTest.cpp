#include <gtest/gtest.h>

#include <string>

#include "example_host/MidiFileLoad.h"
#include "tools/MidiFileBytes.h"

namespace {

using orvane::example::channelEventsOf;
using namespace orvane::test::midi;

TEST(MidiFileLoad, GivesTheChannelMessagesOfAWholeFileInTimeOrder)
{
    const Bytes file = smallFormat1File();
    std::string reason;
    const auto events = channelEventsOf(file.data(), file.size(), reason);
    ASSERT_TRUE(events.has_value()) << reason;
    // The piano's program, controller, six notes' starts and ends and two bends; the bass's
    // program and two notes. Meta and system exclusive events are not played.
    ASSERT_EQ(events->size(), 17u);
    for (size_t i = 1; i < events->size(); ++i)
        EXPECT_LE((*events)[i - 1].seconds, (*events)[i].seconds) << i;
    const orvane::example::Phrase::Event& last = events->back();
    EXPECT_EQ(last.status, 0x80);
    EXPECT_EQ(last.data1, 72);
    EXPECT_NEAR(last.seconds, (96 + 48 + 200 + 300) / 192.0, 1e-9);  // a tick is 1/192 s at 120 bpm
}

// Files libsmf loads with a warning, each of a kind the host's check refuses before libsmf gets
// them: what libsmf reads of them is not the file, so its warning is the reason and nothing is
// played, and no GLib line reaches the terminal.
TEST(MidiFileLoad, RefusesWhatLibsmfWarnsAbout)
{
    struct Case {
        const char* label;
        Bytes file;
        const char* says;
    };
    const Case cases[] = {
        {"a tempo of 0", zeroTempoFile(), "libsmf: Ignoring invalid tempo change"},
        {"a short time signature", shortTimeSignatureFile(), "libsmf: Time Signature event seems truncated"},
        {"a meta length in two bytes", twoByteMetaLengthFile(), "truncating track"},
        {"not MIDI", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "MThd"},
    };
    for (const Case& c : cases) {
        std::string reason;
        testing::internal::CaptureStderr();
        const auto events = channelEventsOf(c.file.data(), c.file.size(), reason);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(events.has_value()) << c.label;
        EXPECT_NE(reason.find(c.says), std::string::npos) << c.label << ": " << reason;
        EXPECT_EQ(printed, "") << c.label;
    }
}

}  // namespace
