/*
 * Answers parameter queries from one of two static tables, chosen by a flag. The size and the
 * contents of a parameter list both come from listOf, so they agree as long as the flag does not
 * change between the two calls. setProperty turns the flag on or passes a parameter change to the
 * host's services, and properties not handled here go to TestUnit.
 */
#include <cstring>

#include "TestUnit.h"

namespace orvane::testau {

namespace {

// An instrument with two output buses whose parameters show every naming rule
// of a host: plain, skipped and non-ASCII names in the Global scope, and
// Part-scope parameters per element with and without a clump. Announcing its
// parameter list (kTestProperty_Announce) swaps in a shorter list.
class ParameterNames : public TestUnit {
public:
    ParameterNames(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h) : TestUnit(d, s, h)
    {
        // No input and a stereo output.
        _channelList = {{0, 2}};
        // Adds the second bus. The number of output formats also limits the Part elements in
        // listOf: with two buses, elements 0 and 1 have parameters and element 2 has none.
        _outputFormats.push_back(floatFormat(44100.0, 2));
    }

    OSStatus getPropertyInfo(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                             uint32_t* size, Boolean* writable) override
    {
        if (property != kAudioUnitProperty_ParameterList)
            return TestUnit::getPropertyInfo(property, scope, element, size, writable);
        // A size in bytes, not a count: a valid Part element lists three IDs in the full table, so
        // the answer is three times the size of an ID.
        if (size != nullptr)
            *size = static_cast<uint32_t>(listOf(scope, element).size() * sizeof(AudioUnitParameterID));
        if (writable != nullptr)
            *writable = 0;
        return noErr;
    }

    OSStatus getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* size) override
    {
        switch (property) {
        case kAudioUnitProperty_ParameterList: {
            return answerList(data, size, listOf(scope, element));
        }
        case kAudioUnitProperty_ParameterInfo: {
            // The element argument carries the parameter ID here, not a bus or part. After the
            // switch to the short list only Global 9 is found, and the earlier IDs are refused.
            const Named* named = find(scope, element);
            if (named == nullptr || *size < sizeof(AudioUnitParameterInfo))
                return kAudioUnitErr_InvalidParameter;
            AudioUnitParameterInfo info{};
            copyText(info.name, sizeof(info.name), named->name);
            // Points at a string literal, so the name stays valid after the call returns.
            info.cfNameString = named->name;
            info.minValue = 0.0f;
            info.maxValue = 10.0f;
            info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                         kAudioUnitParameterFlag_HasCFNameString;
            // Clump 0 means none. The flag tells the host that clumpID holds a value.
            if (named->clump != 0) {
                info.flags |= kAudioUnitParameterFlag_HasClump;
                info.clumpID = named->clump;
            }
            std::memcpy(data, &info, sizeof(info));
            *size = sizeof(info);
            return noErr;
        }
        case kAudioUnitProperty_ParameterClumpName: {
            if (*size < sizeof(AudioUnitParameterNameInfo))
                return kAudio_ParamError;
            // The same struct carries the question in and the answer out: inID is read first, then
            // outName is filled in.
            auto* request = static_cast<AudioUnitParameterNameInfo*>(data);
            if (request->inID != kFilterClump)
                return kAudioUnitErr_InvalidPropertyValue;
            request->outName = "Filter";
            *size = sizeof(AudioUnitParameterNameInfo);
            return noErr;
        }
        default:
            return TestUnit::getProperty(property, scope, element, data, size);
        }
    }

    OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, uint32_t size) override
    {
        // The switch is one-way, and the call still goes on to TestUnit below. The flag is set
        // first, so whoever reads the list from then on gets the short one.
        if (property == kTestProperty_Announce)
            _shortList = true;
        TestParameterChange change{};
        // A missing or undersized change is not refused here but falls through to TestUnit.
        if (property == kTestProperty_ChangeParameter && data != nullptr && size >= sizeof(change)) {
            std::memcpy(&change, data, sizeof(change));
            if (find(change.scope, change.id) == nullptr)
                return kAudioUnitErr_InvalidParameter;
            // Only tells the host of the change; no value is stored here.
            _services->parameterChanged(_host, change.id, change.scope, change.element, change.value);
            return noErr;
        }
        return TestUnit::setProperty(property, scope, element, data, size);
    }

private:
    static constexpr uint32_t kFilterClump = 7;

    struct Named {
        AudioUnitScope scope;
        AudioUnitParameterID id;
        const char* name;
        uint32_t clump;
    };

    // The Part scope has the same parameters on every element.
    const std::vector<Named>& table() const
    {
        // The literal is split before the last "e" because a hex escape takes in all hex digits
        // that follow, and "e" is one. Both tables are static, so the pointers find returns stay
        // valid.
        static const std::vector<Named> full = {
            {kAudioUnitScope_Global, 0, "Drive", 0},   {kAudioUnitScope_Global, 1, "unused", 0},
            {kAudioUnitScope_Global, 2, "Unused", 0},  {kAudioUnitScope_Global, 3, "Gr\xC3\xB6\xC3\x9F" "e", 0},
            {kAudioUnitScope_Global, 4, "", 0},        {kAudioUnitScope_Part, 0, "Cutoff", 0},
            {kAudioUnitScope_Part, 1, "Cutoff", kFilterClump}, {kAudioUnitScope_Part, 2, "Gr\xC3\xB6\xC3\x9F" "e", 0},
        };
        static const std::vector<Named> shortened = {{kAudioUnitScope_Global, 9, "Level", 0}};
        return _shortList ? shortened : full;
    }

    std::vector<AudioUnitParameterID> listOf(AudioUnitScope scope, AudioUnitElement element) const
    {
        std::vector<AudioUnitParameterID> ids;
        // Only the Part scope is checked against the element; for other scopes the element makes
        // no difference.
        if (scope == kAudioUnitScope_Part && element >= _outputFormats.size())
            return ids;
        for (const Named& named : table())
            if (named.scope == scope)
                ids.push_back(named.id);
        return ids;
    }

    // IDs are unique only within a scope: 0 is "Drive" in Global and "Cutoff" in Part, so both
    // have to match.
    const Named* find(AudioUnitScope scope, AudioUnitParameterID id) const
    {
        for (const Named& named : table())
            if (named.scope == scope && named.id == id)
                return &named;
        return nullptr;
    }

    bool _shortList = false;
};

}  // namespace

}  // namespace orvane::testau

ORVANE_TEST_AU_FACTORY(orvaneParameterNamesFactory, orvane::testau::ParameterNames)
