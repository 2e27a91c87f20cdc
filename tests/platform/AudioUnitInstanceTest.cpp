/*
 * Opens components from a temporary folder and uses them through the C calls a host makes. A unit
 * is found by type and subtype, opened, initialized and then rendered into a two-channel block
 * whose samples the tests inspect. Other tests break the installed bundles or use components that
 * throw or abort, and compare the status codes and the lines captured in the log. The fixture
 * supplies the folder and the log, while each test closes the units it opens.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/audiounit/AudioComponent.h"
#include "support/ScopedLog.h"
#include "support/TestComponents.h"
#include "test_au/TestUnit.h"

using namespace orvane::platform;
using orvane::test::ScopedComponentFolder;
using orvane::test::ScopedLog;

namespace {

// Reads four characters of subtype, so shorter strings are not allowed. The zero manufacturer
// matches anything, and the result is null when no component fits.
AudioComponent findComponent(OSType type, const char* subtype)
{
    AudioComponentDescription wanted{type, OV_FOUR_CC(subtype[0], subtype[1], subtype[2], subtype[3]), 0, 0, 0};
    return AudioComponentFindNext(nullptr, &wanted);
}

// Two non-interleaved channels of n frames and a buffer list over them.
struct StereoBlock {
    // The list points into left and right, so neither may be resized later, and a copied block
    // would still refer to the samples of the first. Byte sizes are 4 per float: 64 frames make
    // 256 bytes for each channel.
    explicit StereoBlock(uint32_t n) : left(n, 0.0f), right(n, 0.0f)
    {
        // AudioBufferList already contains room for one buffer, so two channels need space for one
        // more. The bytes live in a vector because the struct's own size is too small.
        list.resize(sizeof(AudioBufferList) + sizeof(AudioBuffer));
        auto* buffers = reinterpret_cast<AudioBufferList*>(list.data());
        buffers->mNumberBuffers = 2;
        buffers->mBuffers[0] = AudioBuffer{1, n * 4, left.data()};
        buffers->mBuffers[1] = AudioBuffer{1, n * 4, right.data()};
    }
    AudioBufferList* buffers() { return reinterpret_cast<AudioBufferList*>(list.data()); }
    // Takes absolute values, so a result of 0 means that no sample in either channel differs from
    // zero.
    float peak() const
    {
        float p = 0.0f;
        for (float s : left)
            p = std::max(p, std::fabs(s));
        for (float s : right)
            p = std::max(p, std::fabs(s));
        return p;
    }
    std::vector<float> left, right;
    std::vector<unsigned char> list;
};

// Stands in for the host's input. It writes one float per frame to each buffer, which fits
// non-interleaved data; the level 0.5 makes the applied gain easy to read from the output.
OSStatus constantInput(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t frames,
                       AudioBufferList* data)
{
    for (uint32_t b = 0; b < data->mNumberBuffers; ++b)
        for (uint32_t i = 0; i < frames; ++i)
            static_cast<float*>(data->mBuffers[b].mData)[i] = 0.5f;
    return noErr;
}

class AudioUnitInstanceTest : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. A
    // failure therefore still returns, possibly with null, and callers assert on the result before
    // going on.
    AudioUnit open(OSType type, const char* subtype)
    {
        AudioComponent component = findComponent(type, subtype);
        EXPECT_NE(component, nullptr) << subtype;
        AudioUnit unit = nullptr;
        EXPECT_EQ(AudioComponentInstanceNew(component, &unit), noErr) << subtype;
        return unit;
    }

    // Declared before the folder and so destroyed after it, which keeps the log in place while the
    // folder is taken down.
    ScopedLog log;
    ScopedComponentFolder folder;
};

}  // namespace

TEST_F(AudioUnitInstanceTest, AnEffectAnswersItsPropertiesAndParametersAndRendersItsInput)
{
    folder.install("GainEffect");
    AudioUnit unit = open(kAudioUnitType_Effect, "Gain");
    ASSERT_NE(unit, nullptr);

    uint32_t size = 0;
    // Starts as 1 so that the 0 expected below shows the call has written it.
    Boolean writable = 1;
    ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                                       &size, &writable),
              noErr);
    // One AUChannelInfo is two 16-bit counts, 4 bytes in all.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(writable, 0);
    AUChannelInfo channels{};
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0,
                                   &channels, &size),
              noErr);
    // The pair -1, -1 means any number of channels, as long as input and output have the same
    // number.
    EXPECT_EQ(channels.inChannels, -1);
    EXPECT_EQ(channels.outChannels, -1);

    AudioStreamBasicDescription format{};
    // The size goes in as the room available and comes back as the bytes written, so it is set
    // again before reading a property of another type.
    size = sizeof(format);
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size), noErr);
    // Starting from a format the unit itself reported leaves the channel count as the one field
    // that can cause a refusal: 1 is accepted, 3 is not.
    format.mChannelsPerFrame = 1;
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof(format)), noErr);
    format.mChannelsPerFrame = 3;
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof(format)),
              kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(AudioUnitGetProperty(unit, 9999, kAudioUnitScope_Global, 0, &format, &size), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, nullptr, &size),
              kAudio_ParamError);

    AudioUnitParameterID ids[4] = {};
    size = sizeof(ids);
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, &size), noErr);
    // There is room for four ids, but the size has to shrink to the two present: 2 * 4 = 8 bytes.
    EXPECT_EQ(size, 2 * sizeof(AudioUnitParameterID));
    AudioUnitParameterInfo info{};
    size = sizeof(info);
    // For this property the element argument carries the parameter id, here 0.
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0, &info, &size), noErr);
    EXPECT_STREQ(info.name, "Gain");
    EXPECT_EQ(info.maxValue, 2.0f);

    ASSERT_EQ(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, 0.5f, 0), noErr);
    float gain = 0.0f;
    ASSERT_EQ(AudioUnitGetParameter(unit, 0, kAudioUnitScope_Global, 0, &gain), noErr);
    EXPECT_EQ(gain, 0.5f);
    EXPECT_EQ(AudioUnitGetParameter(unit, 7, kAudioUnitScope_Global, 0, &gain), kAudioUnitErr_InvalidParameter);

    AURenderCallbackStruct input{&constantInput, nullptr};
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &input,
                                   sizeof(input)),
              noErr);
    StereoBlock block(64);
    AudioTimeStamp stamp{};
    AudioUnitRenderActionFlags flags = 0;
    // Everything else is in place by now, so the missing initialization is what this refusal is
    // about.
    EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 64, block.buffers()), kAudioUnitErr_Uninitialized);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    ASSERT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 64, block.buffers()), noErr);
    // Input 0.5 times gain 0.5 gives 0.25. The last frame of one channel and the first of the
    // other are checked, so both buffers must have been filled.
    EXPECT_FLOAT_EQ(block.left[63], 0.25f);
    EXPECT_FLOAT_EQ(block.right[0], 0.25f);
    EXPECT_EQ(AudioUnitUninitialize(unit), noErr);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}

TEST_F(AudioUnitInstanceTest, AnInstrumentSoundsWhileANoteIsHeld)
{
    folder.install("SineSynth");
    AudioUnit unit = open(kAudioUnitType_MusicDevice, "Sine");
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    StereoBlock block(256);
    AudioTimeStamp stamp{};
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 256, block.buffers()), noErr);
    EXPECT_EQ(block.peak(), 0.0f);
    EXPECT_NE(flags & kAudioUnitRenderAction_OutputIsSilence, 0u);

    // 0x90 is note on for the first MIDI channel, with note 69 at full velocity 127.
    ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 69, 127, 0), noErr);
    // The silent render above left its bit set, so the flags are cleared to show that a sounding
    // block does not set it.
    flags = 0;
    ASSERT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 256, block.buffers()), noErr);
    EXPECT_GT(block.peak(), 0.2f);
    EXPECT_EQ(flags & kAudioUnitRenderAction_OutputIsSilence, 0u);

    ASSERT_EQ(MusicDeviceMIDIEvent(unit, 0x80, 69, 0, 0), noErr);
    ASSERT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 256, block.buffers()), noErr);
    // The block still holds the tone from the previous render, so the unit has to overwrite it
    // with zeros. The note must also stop at once, with no tail in this block.
    EXPECT_EQ(block.peak(), 0.0f);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}

TEST_F(AudioUnitInstanceTest, ComponentsThatCannotBeOpenedFailWithALogLine)
{
    folder.install("NullFactory");
    folder.install("GainEffect", "NoFactory.component");
    folder.setManifestText("NoFactory.component", 0, "factoryFunction", "noSuchFactory");
    // A subtype of its own lets findComponent tell this copy from the other bundles made from the
    // same effect.
    folder.setManifestText("NoFactory.component", 0, "subtype", "NoFa");
    folder.install("GainEffect", "NoLibrary.component");
    folder.setManifestText("NoLibrary.component", 0, "subtype", "NoLi");
    // The manifest stays, so the component is still found and the failure shows up when it is
    // opened.
    std::filesystem::remove(folder.path() + "/NoLibrary.component/Contents/x86_64-linux/NoLibrary.so");

    struct Case {
        const char* subtype;
        const char* line;
    };
    // Each case fails at a different stage: the factory returns nothing, the factory is not in the
    // library, or the library cannot be loaded. The last still logs the name Gain Effect because
    // just its subtype was rewritten.
    for (const Case& c : {Case{"Null", "AU component Orvane: Null Factory: factory gave no instance"},
                          Case{"NoFa", "has no factory function \"noSuchFactory\""},
                          Case{"NoLi", "AU component Orvane: Gain Effect not loaded: "}}) {
        AudioComponent component = findComponent(kAudioUnitType_Effect, c.subtype);
        ASSERT_NE(component, nullptr) << c.subtype;
        // A non-null start value shows that a failed open sets the handle to null; it is not
        // dereferenced.
        AudioUnit unit = reinterpret_cast<AudioUnit>(0x1);
        EXPECT_NE(AudioComponentInstanceNew(component, &unit), noErr) << c.subtype;
        EXPECT_EQ(unit, nullptr);
        EXPECT_TRUE(log.contains('E', c.line)) << c.line;
    }
    EXPECT_EQ(AudioUnitInitialize(nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioComponentInstanceDispose(nullptr), kAudio_ParamError);
}

TEST_F(AudioUnitInstanceTest, WhatAComponentThrowsIsCaughtAndAnsweredWithAnError)
{
    folder.install("Throwing");
    AudioUnit unit = open(kAudioUnitType_Effect, "Thrw");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(AudioUnitInitialize(unit), kAudioUnitErr_CannotDoInCurrentContext);
    EXPECT_TRUE(log.contains('E', "AudioUnitInitialize threw for Orvane: Throwing: initialize refused by throwing"));
    // Two 32-bit words make the 8 bytes that a latency, a double, takes up.
    uint32_t latency[2] = {};
    uint32_t size = sizeof(latency);
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, latency, &size),
              kAudioUnitErr_CannotDoInCurrentContext);
    StereoBlock block(16);
    AudioTimeStamp stamp{};
    // Initialization has failed, yet the expected answer is not the one for an uninitialized unit:
    // the render call has to reach the component and meet its exception there.
    EXPECT_EQ(AudioUnitRender(unit, nullptr, &stamp, 0, 16, block.buffers()), kAudioUnitErr_CannotDoInCurrentContext);
    EXPECT_TRUE(log.contains('E', "AudioUnitRender threw for Orvane: Throwing"));
    // A unit whose calls have thrown must still close normally.
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}

TEST_F(AudioUnitInstanceTest, AComponentThatAbortsWhenOpenedTakesOnlyItsProcessDown)
{
    // This style runs the test binary anew for the child, which repeats the test from its start,
    // including the install, instead of continuing from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    folder.install("AbortOnOpen");
    AudioComponent component = findComponent(kAudioUnitType_Effect, "Abrt");
    ASSERT_NE(component, nullptr);
    // The open happens in the child process, so the abort ends that one and the test run goes on.
    EXPECT_DEATH(
        {
            AudioUnit unit = nullptr;
            AudioComponentInstanceNew(component, &unit);
        },
        "");
}
