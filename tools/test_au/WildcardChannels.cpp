#include <cstring>

#include "TestUnit.h"

namespace orvane::testau {

namespace {

// One component per subtype, each with its own channel list and the channel
// counts its stream formats take (bit n set: n channels), so that every rule
// of a host's channel-list walk has a component to show it. The manifest
// gives each subtype its type.
struct ChannelCase {
    const char* subtype;
    std::vector<AUChannelInfo> channels;
    uint32_t inputCounts;
    uint32_t outputCounts;
};

constexpr uint32_t kOneOrTwo = (1u << 1) | (1u << 2);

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
    };
    return table;
}

const ChannelCase* caseOf(OSType subtype)
{
    for (const ChannelCase& item : cases())
        if (std::strlen(item.subtype) == 4 &&
            OV_FOUR_CC(item.subtype[0], item.subtype[1], item.subtype[2], item.subtype[3]) == subtype)
            return &item;
    return nullptr;
}

class WildcardChannels : public TestUnit {
public:
    WildcardChannels(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h)
        : TestUnit(d, s, h), _case(caseOf(d.componentSubType))
    {
        if (_case != nullptr)
            _channelList = _case->channels;
    }

protected:
    bool acceptsChannels(AudioUnitScope scope, uint32_t channels) const override
    {
        if (_case == nullptr || channels >= 32)
            return false;
        const uint32_t counts = scope == kAudioUnitScope_Input ? _case->inputCounts : _case->outputCounts;
        return (counts & (1u << channels)) != 0;
    }

private:
    const ChannelCase* _case;
};

}  // namespace

}  // namespace orvane::testau

ORVANE_TEST_AU_FACTORY(orvaneWildcardChannelsFactory, orvane::testau::WildcardChannels)
