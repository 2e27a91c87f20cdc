#include <stdexcept>

#include "TestUnit.h"

namespace orvane::testau {

namespace {

// An effect whose every call past its creation throws, as a faulty component's
// code may.
class Throwing : public TestUnit {
public:
    using TestUnit::TestUnit;

    OSStatus initialize() override { throw std::runtime_error("initialize refused by throwing"); }
    OSStatus getProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*, uint32_t*) override
    {
        throw std::runtime_error("getProperty refused by throwing");
    }
    OSStatus render(AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t, AudioBufferList*) override
    {
        throw 42;
    }
};

}  // namespace

}  // namespace orvane::testau

ORVANE_TEST_AU_FACTORY(orvaneThrowingFactory, orvane::testau::Throwing)
