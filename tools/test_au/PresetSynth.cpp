/*
 * A test instrument whose factory presets and saved state can be driven through Audio Unit
 * property calls. Choosing a preset and loading class info both end in the same state: two
 * parameter values, a preset number and a preset name. The render method reads the two values
 * afresh on each call, so a change is heard from the next block on. Class info is written and
 * parsed as an XML property list with libplist. Properties not handled here, and the checks and
 * clearing before each render, go to TestUnit.
 */
#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "TestPresets.h"
#include "TestUnit.h"

namespace orvane::testau {

namespace {

// The names are string literals, so the pointers to them in _presets hold for the life of the
// program.
struct FactoryPreset {
    const char* name;
    float level;
    float pitch;
};

// An instrument that sounds a sine on both outputs as long as it renders:
// parameter 0 is its level, parameter 1 its pitch in Hz. It has factory presets
// and keeps its state as class info: type, subtype, manufacturer, version, the
// preset name and the parameter values as data; a test may give it other class
// info to answer (TestPresets.h). The variant without the present-preset
// property also names its second factory preset in non-ASCII.
class PresetSynth : public TestUnit {
public:
    PresetSynth(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h, bool oldPresets)
        : TestUnit(d, s, h), _oldPresets(oldPresets)
    {
        // No input and two outputs is the only layout offered.
        _channelList = {{0, 2}};
        // Rendering, presets and class info reach the parameters by position, not by id, so level
        // must stay at index 0 and pitch at index 1.
        _parameters.push_back({0, kAudioUnitScope_Global, "Level", 0.0f, 1.0f, 0.5f, 0.5f});
        _parameters.push_back({1, kAudioUnitScope_Global, "Pitch", 100.0f, 2000.0f, 440.0f, 440.0f});
        // C3 BC is the UTF-8 form of ü. The hex escape ends before "nn" because n is not a hex
        // digit.
        _factory = {{"Quiet", 0.1f, 220.0f}, {oldPresets ? "D\xC3\xBCnn" : "Bright", 0.9f, 1760.0f},
                    {"Deep", 0.6f, 110.0f}};
        // Preset numbers start at 10, so a number can't pass for an index: "Quiet" is 10 and
        // "Deep" is 12. The setter subtracts the same 10.
        for (size_t i = 0; i < _factory.size(); ++i)
            _presets.push_back(AUPreset{static_cast<int32_t>(10 + i), _factory[i].name});
        // The list points into the storage of _presets, so nothing may be added to _presets after
        // this.
        _presetList = AUPresetList{static_cast<uint32_t>(_presets.size()), _presets.data()};
        _presentName = "Untitled";
    }

    ~PresetSynth() override
    {
        // Ends the life of the last text handed out as class info.
        if (_classInfo != nullptr)
            plist_to_xml_free(_classInfo);
    }

    OSStatus getPropertyInfo(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                             uint32_t* size, Boolean* writable) override
    {
        uint32_t bytes = 0;
        switch (property) {
        // The value is a pointer to the text, so the size is that of a pointer, not of the text.
        case kAudioUnitProperty_ClassInfo: bytes = sizeof(const char*); break;
        case kAudioUnitProperty_FactoryPresets: bytes = sizeof(const AUPresetList*); break;
        case kAudioUnitProperty_PresentPreset:
            // The old variant refuses this property in all three property methods, which leaves a
            // host only CurrentPreset.
            if (_oldPresets)
                return kAudioUnitErr_InvalidProperty;
            bytes = sizeof(AUPreset);
            break;
        case kAudioUnitProperty_CurrentPreset: bytes = sizeof(AUPreset); break;
        default: return TestUnit::getPropertyInfo(property, scope, element, size, writable);
        }
        if (size != nullptr)
            *size = bytes;
        // Only the three properties above get here; the factory list is the one that can't be set.
        if (writable != nullptr)
            *writable = property != kAudioUnitProperty_FactoryPresets;
        return noErr;
    }

    OSStatus getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* size) override
    {
        switch (property) {
        case kAudioUnitProperty_ClassInfo: {
            // Three cases: no class info given, so the unit writes its own; a given text; or a
            // given null pointer, which is answered as null with the flag on and _givenText empty.
            const char* text = !_givenClassInfo ? writeClassInfo()
                               : _givenText     ? _givenText->c_str()
                                                : nullptr;
            return answer(data, size, text);
        }
        case kAudioUnitProperty_FactoryPresets: {
            const AUPresetList* list = &_presetList;
            return answer(data, size, list);
        }
        case kAudioUnitProperty_PresentPreset:
            if (_oldPresets)
                return kAudioUnitErr_InvalidProperty;
            // Where both properties exist they give the same answer. The name pointer leads into
            // _presentName, so it holds only until the next preset or class info is set.
            [[fallthrough]];
        case kAudioUnitProperty_CurrentPreset:
            return answer(data, size, AUPreset{_presentNumber, _presentName.c_str()});
        default: return TestUnit::getProperty(property, scope, element, data, size);
        }
    }

    OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, uint32_t size) override
    {
        switch (property) {
        case kAudioUnitProperty_ClassInfo: {
            const char* text = nullptr;
            // The caller passes the address of a text pointer, so the size must be exactly that of
            // a pointer.
            if (data == nullptr || size != sizeof(text))
                return kAudio_ParamError;
            std::memcpy(&text, data, sizeof(text));
            return readClassInfo(text);
        }
        case kTestProperty_ClassInfoText: {
            const char* text = nullptr;
            _givenClassInfo = data != nullptr;
            if (data != nullptr && size != sizeof(text))
                return kAudio_ParamError;
            if (data != nullptr)
                std::memcpy(&text, data, sizeof(text));
            // The string keeps its own copy, so the test may release its text. The optional keeps
            // a null pointer apart from a text of length zero.
            _givenText = text != nullptr ? std::optional<std::string>(text) : std::nullopt;
            return noErr;
        }
        case kAudioUnitProperty_PresentPreset:
            if (_oldPresets)
                return kAudioUnitErr_InvalidProperty;
            [[fallthrough]];
        // The number alone decides the choice; the name the host passes along is ignored.
        case kAudioUnitProperty_CurrentPreset: {
            AUPreset preset{};
            if (data == nullptr || size != sizeof(preset))
                return kAudio_ParamError;
            std::memcpy(&preset, data, sizeof(preset));
            // Number 11 gives position 1; 9 gives -1 and 13 gives 3, and both are refused before
            // any state changes.
            const int32_t position = preset.presetNumber - 10;
            if (position < 0 || position >= static_cast<int32_t>(_factory.size()))
                return kAudioUnitErr_InvalidPropertyValue;
            const FactoryPreset& chosen = _factory[static_cast<size_t>(position)];
            // Stored without clamping, so values in the factory table must lie within the
            // parameter ranges set in the constructor.
            _parameters[0].value = chosen.level;
            _parameters[1].value = chosen.pitch;
            _presentNumber = preset.presetNumber;
            _presentName = chosen.name;
            return noErr;
        }
        default: return TestUnit::setProperty(property, scope, element, data, size);
        }
    }

    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, uint32_t bus, uint32_t frames,
                    AudioBufferList* data) override
    {
        // The base goes first: it refuses an uninitialized unit or too many frames, clears the
        // buffers and sets the silence flag that is taken back below.
        const OSStatus cleared = TestUnit::render(flags, stamp, bus, frames, data);
        if (cleared != noErr)
            return cleared;
        // Radians per frame: 440 Hz at 44100 frames a second gives about 0.0627.
        const double step = 2.0 * M_PI * _parameters[1].value / _outputFormats[0].mSampleRate;
        for (uint32_t i = 0; i < frames; ++i) {
            const float sample = _parameters[0].value * static_cast<float>(std::sin(_phase));
            // One buffer per channel, each with the same sample; a buffer left null is skipped.
            for (uint32_t b = 0; b < data->mNumberBuffers; ++b)
                if (data->mBuffers[b].mData != nullptr)
                    static_cast<float*>(data->mBuffers[b].mData)[i] = sample;
            // The phase carries over to the next call, so blocks join without a jump. Wrapping it
            // keeps the number small and the sine exact on long renders.
            _phase = std::fmod(_phase + step, 2.0 * M_PI);
        }
        // Undoes the flag set by the base, even at level 0, since the buffers were written.
        if (flags != nullptr)
            *flags &= ~static_cast<AudioUnitRenderActionFlags>(kAudioUnitRenderAction_OutputIsSilence);
        return noErr;
    }

    OSStatus reset(AudioUnitScope, AudioUnitElement) override
    {
        // The next render starts the sine from zero; parameters and preset stay as they are.
        _phase = 0.0;
        return noErr;
    }

private:
    // Builds the text anew from the current state. The unit owns the result, which holds until the
    // next call or the unit's end.
    const char* writeClassInfo()
    {
        plist_t dict = plist_new_dict();
        // The dictionary takes over each node put into it, so the one plist_free below releases
        // them all.
        plist_dict_set_item(dict, "version", plist_new_uint(0));
        plist_dict_set_item(dict, "type", plist_new_uint(_description.componentType));
        plist_dict_set_item(dict, "subtype", plist_new_uint(_description.componentSubType));
        plist_dict_set_item(dict, "manufacturer", plist_new_uint(_description.componentManufacturer));
        plist_dict_set_item(dict, "name", plist_new_string(_presentName.c_str()));
        // Level, then pitch, as 8 raw bytes in the machine's own byte order; readClassInfo expects
        // the same order and length.
        float values[2] = {_parameters[0].value, _parameters[1].value};
        plist_dict_set_item(dict, "data", plist_new_data(reinterpret_cast<const char*>(values), sizeof(values)));
        if (_classInfo != nullptr)
            plist_to_xml_free(_classInfo);
        // Reset after freeing, so a conversion that yields nothing returns null and not the freed
        // text.
        _classInfo = nullptr;
        uint32_t length = 0;
        plist_to_xml(dict, &_classInfo, &length);
        plist_free(dict);
        return _classInfo;
    }

    // Only "data" is required; type, subtype, manufacturer and version are not compared. No member
    // changes until the data has passed its checks, so a refused text leaves the unit as it was.
    OSStatus readClassInfo(const char* text)
    {
        if (text == nullptr)
            return kAudio_ParamError;
        plist_t dict = nullptr;
        plist_from_xml(text, static_cast<uint32_t>(std::strlen(text)), &dict);
        OSStatus status = kAudioUnitErr_InvalidPropertyValue;
        if (dict != nullptr && plist_get_node_type(dict) == PLIST_DICT) {
            plist_t data = plist_dict_get_item(dict, "data");
            uint64_t length = 0;
            const char* bytes = data != nullptr && plist_get_node_type(data) == PLIST_DATA
                                    ? plist_get_data_ptr(data, &length)
                                    : nullptr;
            float values[2];
            // Exactly two floats, 8 bytes; longer data is refused as well as shorter.
            if (bytes != nullptr && length == sizeof(values)) {
                std::memcpy(values, bytes, sizeof(values));
                // Saved values may lie out of range: a pitch of 5000 is stored as 2000.
                for (size_t i = 0; i < 2; ++i)
                    _parameters[i].value =
                        std::clamp(values[i], _parameters[i].minValue, _parameters[i].maxValue);
                // A missing name, or one that is not a string, does not fail the load.
                plist_t name = plist_dict_get_item(dict, "name");
                uint64_t nameLength = 0;
                const char* nameText = name != nullptr && plist_get_node_type(name) == PLIST_STRING
                                           ? plist_get_string_ptr(name, &nameLength)
                                           : nullptr;
                _presentName = nameText != nullptr ? std::string(nameText, nameLength) : std::string("Untitled");
                // Loaded state counts as no factory preset, even if its name matches one.
                _presentNumber = -1;
                status = noErr;
            }
        }
        // The byte and name pointers lead into the dictionary, so it is freed only after both have
        // been copied.
        plist_free(dict);
        return status;
    }

    bool _oldPresets;
    std::vector<FactoryPreset> _factory;
    std::vector<AUPreset> _presets;
    // Handed out by address as the factory preset property, so it must live as long as the unit.
    AUPresetList _presetList{};
    // -1 while no factory preset is chosen.
    int32_t _presentNumber = -1;
    std::string _presentName;
    // The last text from libplist, owned here and released with plist_to_xml_free.
    char* _classInfo = nullptr;
    bool _givenClassInfo = false;  // answers _givenText instead of its own
    std::optional<std::string> _givenText;
    // In radians, below one full turn.
    double _phase = 0.0;
};

// Fixes the flag, which leaves the three-argument constructor that SineSynth also has.
class NewPresetSynth : public PresetSynth {
public:
    NewPresetSynth(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h)
        : PresetSynth(d, s, h, false)
    {
    }
};

class OldPresetSynth : public PresetSynth {
public:
    OldPresetSynth(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h)
        : PresetSynth(d, s, h, true)
    {
    }
};

}  // namespace

}  // namespace orvane::testau

ORVANE_TEST_AU_FACTORY(orvanePresetSynthFactory, orvane::testau::NewPresetSynth)
ORVANE_TEST_AU_FACTORY(orvaneOldPresetSynthFactory, orvane::testau::OldPresetSynth)
