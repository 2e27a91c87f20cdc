/*
 * Makes test units whose channel list, bus layout and accepted formats come from one table row,
 * chosen by the component's subtype. The constructor finds the row and fills the base's members
 * from it; later acceptsChannels and setProperty answer from the same row. initialize sizes the
 * pull storage from the input formats and the frame limit then in force, and render lends that
 * storage to the host's input callbacks, so nothing is pulled before initialize has run. A test
 * reads what the last pull brought as a property.
 */
#include <cstddef>
#include <cstring>

#include "TestUnit.h"

namespace orvane::testau {

namespace {

// One component per subtype, each with its own channel list and the channel
// counts its stream formats take (bit n set: n channels), so that every rule
// of a host's channel-list walk has a component to show it. The manifest
// gives each subtype its type.
// Cases with bus layouts of their own give the unit's formats per element
// (their channel counts) and an output element that refuses every format.
struct ChannelCase {
    const char* subtype;
    std::vector<AUChannelInfo> channels;
    uint32_t inputCounts;
    uint32_t outputCounts;
    std::vector<uint32_t> inputBusses = {};   // empty: the base's layout
    std::vector<uint32_t> outputBusses = {};
    int refusedOutputBus = -1;
};

// Bits 1 and 2 make the value 6: a count of 2 tests 6 & 4 and passes, a count of 4 tests 6 & 16
// and fails.
constexpr uint32_t kOneOrTwo = (1u << 1) | (1u << 2);

// More output buses than a host uses, one of them with more channels than a bus may have.
std::vector<uint32_t> bigLayout()
{
    std::vector<uint32_t> busses(100, 2);
    // The constructor puts these counts into the formats without asking acceptsChannels, which is
    // how 500 gets in although no mask can hold it.
    busses[1] = 500;
    return busses;
}

const std::vector<ChannelCase>& cases()
{
    static const std::vector<ChannelCase> table = {
        {"w-11", {{-1, -1}}, kOneOrTwo, kOneOrTwo},
        {"w-12", {{-1, -2}}, kOneOrTwo, kOneOrTwo},
        {"w-1f", {{-1, -1}}, 0, 0},  // refuses every format
        {"w-10", {{-1, 0}}, kOneOrTwo, kOneOrTwo},
        {"w-21", {{-2, -1}}, kOneOrTwo, kOneOrTwo},
        {"w-22", {{-2, 2}}, kOneOrTwo, kOneOrTwo},
        {"w-24", {{-2, 4}}, kOneOrTwo, kOneOrTwo},
        {"w-33", {{-3, -3}}, kOneOrTwo, kOneOrTwo},
        {"w-32", {{-3, -2}}, kOneOrTwo, kOneOrTwo},
        {"w0-1", {{0, -1}}, 0, kOneOrTwo},
        {"w0-2", {{0, -2}}, 0, kOneOrTwo},
        {"w0-s", {{0, -2}}, 0, 1u << 2},  // takes two outputs only
        {"w004", {{0, 4}}, 0, kOneOrTwo},
        {"w1-1", {{1, -1}}, kOneOrTwo, kOneOrTwo},
        {"w2-1", {{2, -1}}, kOneOrTwo, kOneOrTwo},
        {"w022", {{2, 2}}, kOneOrTwo, kOneOrTwo},
        {"w112", {{1, 1}, {2, 2}}, kOneOrTwo, kOneOrTwo},
        {"wm12", {{-1, 2}, {0, -2}}, kOneOrTwo, kOneOrTwo},
        // Bus layouts.
        {"b3x2", {{0, 2}}, 0, kOneOrTwo, {}, {2, 2, 2}},
        {"b3r1", {{0, 2}}, 0, kOneOrTwo, {}, {2, 6, 2}, 1},
        {"bbig", {{0, 2}}, 0, kOneOrTwo, {}, bigLayout(), 1},
        {"b2in", {{2, 2}}, kOneOrTwo, kOneOrTwo, {2, 2}, {2}},
        {"b4in", {{4, 2}}, (1u << 1) | (1u << 4), kOneOrTwo, {4}, {2}},
    };
    return table;
}

const ChannelCase* caseOf(OSType subtype)
{
    // The length is tested first because the comparison reads four characters by index.
    for (const ChannelCase& item : cases())
        if (std::strlen(item.subtype) == 4 &&
            OV_FOUR_CC(item.subtype[0], item.subtype[1], item.subtype[2], item.subtype[3]) == subtype)
            return &item;
    return nullptr;
}

// Units with input pull every input element in their render, report what they
// got (kTestProperty_LastPull) and pass input element 0 to output element 0.
class WildcardChannels : public TestUnit {
public:
    WildcardChannels(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h)
        : TestUnit(d, s, h), _case(caseOf(d.componentSubType))
    {
        // An unknown subtype keeps the base's layout, and acceptsChannels then refuses every
        // count.
        if (_case == nullptr)
            return;
        _channelList = _case->channels;
        if (!_case->inputBusses.empty()) {
            _inputFormats.clear();
            for (uint32_t channels : _case->inputBusses)
                _inputFormats.push_back(floatFormat(44100.0, channels));
            // Keeps one callback slot per input element, as render walks this list: b2in with {2,
            // 2} gets two slots, both empty for now.
            _inputCallbacks.assign(_inputFormats.size(), AURenderCallbackStruct{});
        }
        if (!_case->outputBusses.empty()) {
            _outputFormats.clear();
            for (uint32_t channels : _case->outputBusses)
                _outputFormats.push_back(floatFormat(44100.0, channels));
        }
    }

    OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, uint32_t size) override
    {
        // Turned away before the base sees it, so the element keeps the count its row gave it: 6
        // channels for bus 1 of b3r1, 500 for bus 1 of bbig.
        if (property == kAudioUnitProperty_StreamFormat && scope == kAudioUnitScope_Output && _case != nullptr &&
            static_cast<int>(element) == _case->refusedOutputBus)
            return kAudioUnitErr_FormatNotSupported;
        return TestUnit::setProperty(property, scope, element, data, size);
    }

    OSStatus getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* size) override
    {
        if (property != kTestProperty_LastPull)
            return TestUnit::getProperty(property, scope, element, data, size);
        if (*size < sizeof(TestPullReport))
            return kAudio_ParamError;
        std::memcpy(data, &_report, sizeof(_report));
        *size = sizeof(_report);
        return noErr;
    }

    OSStatus initialize() override
    {
        // Starts over each time, since the formats or the maximum frames may differ from those of
        // the last initialize. The pull storage is made here so that pulling in render needs no
        // allocation.
        _pullBuffers.clear();
        _pullLists.clear();
        for (const AudioStreamBasicDescription& format : _inputFormats) {
            const uint32_t channels = format.mChannelsPerFrame;
            _pullBuffers.emplace_back(channels, std::vector<float>(_maxFrames, 0.0f));
            // One buffer more than render fills, so that even an element of 0 channels gets the
            // full size of an AudioBufferList, which declares one buffer itself.
            _pullLists.emplace_back(offsetof(AudioBufferList, mBuffers) + (channels + 1) * sizeof(AudioBuffer));
        }
        return TestUnit::initialize();
    }

    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, uint32_t bus, uint32_t frames,
                    AudioBufferList* data) override
    {
        const OSStatus cleared = TestUnit::render(flags, stamp, bus, frames, data);
        // Only output element 0 pulls the inputs. A render of another bus, or one that the base
        // fails, leaves the last report as it was.
        if (cleared != noErr || bus != 0)
            return cleared;
        _report = TestPullReport{};
        for (uint32_t element = 0; element < _inputCallbacks.size() && element < _pullLists.size(); ++element) {
            const AURenderCallbackStruct& input = _inputCallbacks[element];
            if (input.inputProc == nullptr)
                continue;
            auto* list = reinterpret_cast<AudioBufferList*>(_pullLists[element].data());
            std::vector<std::vector<float>>& buffers = _pullBuffers[element];
            list->mNumberBuffers = static_cast<uint32_t>(buffers.size());
            for (size_t c = 0; c < buffers.size(); ++c)
                list->mBuffers[c] = AudioBuffer{1, frames * 4, buffers[c].data()};
            // The byte size set above is 4 per sample, so 512 frames give 2048. Each buffer holds
            // the _maxFrames of the last initialize, which frames must not exceed.
            AudioUnitRenderActionFlags pulled = 0;
            input.inputProc(input.inputProcRefCon, &pulled, stamp, element, frames, list);
            if (element < 2) {
                // The highest reported element plus one, not a count: when only element 1 has a
                // callback this is 2 and channels[0] stays 0.
                _report.elements = element + 1;
                _report.channels[element] = static_cast<uint32_t>(buffers.size());
                _report.flags[element] = pulled;
                for (size_t c = 0; c < buffers.size() && c < 4; ++c)
                    _report.firstSample[element][c] = buffers[c][0];
            }
            // Copies the channels both sides have; further output channels stay as the base's
            // render left them.
            if (element == 0)
                for (uint32_t c = 0; c < data->mNumberBuffers && c < buffers.size(); ++c)
                    if (data->mBuffers[c].mData != nullptr)
                        std::memcpy(data->mBuffers[c].mData, buffers[c].data(), frames * sizeof(float));
        }
        // A pull of element 0 or 1 takes the silence flag off whatever the samples hold.
        if (flags != nullptr && _report.elements > 0)
            *flags &= ~static_cast<AudioUnitRenderActionFlags>(kAudioUnitRenderAction_OutputIsSilence);
        return noErr;
    }

protected:
    bool acceptsChannels(AudioUnitScope scope, uint32_t channels) const override
    {
        // Shifting a 32-bit value by 32 or more is undefined, so such counts are refused before
        // the mask is tested. Scopes other than input use the output mask.
        if (_case == nullptr || channels >= 32)
            return false;
        const uint32_t counts = scope == kAudioUnitScope_Input ? _case->inputCounts : _case->outputCounts;
        return (counts & (1u << channels)) != 0;
    }

private:
    const ChannelCase* _case;
    std::vector<std::vector<std::vector<float>>> _pullBuffers;  // per input element
    std::vector<std::vector<uint8_t>> _pullLists;               // an AudioBufferList each
    TestPullReport _report{};
};

}  // namespace

}  // namespace orvane::testau

ORVANE_TEST_AU_FACTORY(orvaneWildcardChannelsFactory, orvane::testau::WildcardChannels)
