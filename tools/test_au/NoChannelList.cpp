#include "TestUnit.h"

namespace orvane::testau {

namespace {

// A component without the SupportedNumChannels property. As an instrument its
// output format reports no channels and it has no input element, so a host
// that reads its formats finds neither.
class NoChannelList : public TestUnit {
public:
    NoChannelList(const AudioComponentDescription& d, const OVAUHostServices* s, OVAUHost* h) : TestUnit(d, s, h)
    {
        _hasChannelList = false;
        if (d.componentType == kAudioUnitType_MusicDevice)
            _outputFormats[0].mChannelsPerFrame = 0;
    }
};

}  // namespace

}  // namespace orvane::testau

ORVANE_TEST_AU_FACTORY(orvaneNoChannelListFactory, orvane::testau::NoChannelList)
