#pragma once

#include "OrvaneAudioUnit.h"

namespace orvane::testau {

// Properties of the test preset synths: a test makes the unit answer class
// info of a test's choosing, as a faulty unit does.
enum : AudioUnitPropertyID {
    // A const char* (null included) answered as class info from now on, copied;
    // no data: the unit answers its own class info again.
    kTestProperty_ClassInfoText = 0x7E570201,
};

}  // namespace orvane::testau
