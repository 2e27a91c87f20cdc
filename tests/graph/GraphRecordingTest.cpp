/*
 * Records four blocks of a graph's output to a sound file and compares the file with the blocks
 * the caller received. One instrument and both host buffers play constant levels, so a single
 * number shows which sources are in the mix before, during and after recording.
 */
#include "GraphFixture.h"
#include "support/ScopedLog.h"
#include "support/SoundFileCheck.h"
#include "support/StreamerScope.h"

using namespace orvane;
using namespace orvane::test;

namespace {

class GraphRecording : public GraphFixture {
protected:
    std::string path(const char* name) const { return _folder.path() + "/" + name; }

private:
    ScratchDir _folder;
    StreamerScope _services;  // outlives the graph, which tears down first
};

// While recording, host buffer B leaves the output; the file holds exactly
// what the output carried, block for block.
TEST_F(GraphRecording, TheTapRecordsTheOutputWithoutHostBufferB)
{
    dsp()._offline = true;  // the file is closed before stopRecording returns
    ASSERT_TRUE(graph->addInstrument(1, new ConstantInstrument(0.25f, 0.25f)));
    hostA = 0.125f;
    hostB = 0.5f;
    settle();
    const float p = kPan;
    // The instrument crosses two centred strips, host buffer A one and host buffer B none.
    const float withB = 0.25f * p * p + 0.125f * p + 0.5f;
    EXPECT_NEAR(render(kBlock)[0], withB, 1e-5f);

    ASSERT_TRUE(graph->setRecordingFile(path("take.wav"), 0, 0, 32));
    // A second file is refused while one is set; take.wav stays the target.
    EXPECT_FALSE(graph->setRecordingFile(path("other.wav"), 0, 0, 32));
    EXPECT_EQ(takeLastError(), "Already a file set");
    ASSERT_TRUE(graph->startRecording());
    EXPECT_TRUE(graph->isRecording());
    std::vector<float> recorded;
    for (int b = 0; b < 4; ++b) {
        const std::vector<float> out = render(kBlock);
        recorded.insert(recorded.end(), out.begin(), out.end());
    }
    // Starting at 1 proves that the 0 seconds checked below was written by the call.
    unsigned long long sizeKB = 1, seconds = 1;
    graph->getRecordingInfo(sizeKB, seconds);
    EXPECT_EQ(seconds, 0u);
    ASSERT_TRUE(graph->stopRecording());
    EXPECT_FALSE(graph->stopRecording());
    EXPECT_EQ(takeLastError(), "Not recording");

    for (float v : recorded)
        ASSERT_NEAR(v, withB - 0.5f, 1e-5f);
    const SoundFileData file = readWithSndfile(path("take.wav"));
    ASSERT_TRUE(file.ok);
    ASSERT_EQ(file.frames, static_cast<int64_t>(recorded.size()));
    for (size_t i = 0; i < recorded.size(); ++i) {
        // Samples are interleaved, so frame 3 lies at 6 and 7, and must match exactly, without
        // rounding.
        ASSERT_EQ(file.floats[2 * i], recorded[i]) << "frame " << i;
        ASSERT_EQ(file.floats[2 * i + 1], recorded[i]) << "frame " << i;
    }
    EXPECT_NEAR(render(kBlock)[0], withB, 1e-5f);  // host buffer B is back
}

} // namespace
