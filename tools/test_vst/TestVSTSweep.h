#pragma once

#include "modules/VSTInterface.h"

// The answers a "callbacks" copy of the test plug-in got from its host. It asks
// every audioMaster opcode from 0 to 49 except the two file-selector requests
// (45, 46), plus the unknown opcodes 50 and -1, at three moments: inside its
// entry point, inside effOpen and when the host sends effVendorSpecific with
// index kSweepVendorIndex. Tests read a copy's record through the exported
//   const TestVSTSweep* orvaneTestVSTSweep(int moment)
// of the loaded library (dlopen of its path with RTLD_NOLOAD, then dlsym).
namespace orvane::testvst {

enum SweepMoment : int {
    kSweepAtEntry = 0,
    kSweepAtOpen = 1,
    kSweepOnRequest = 2,
    kSweepMoments = 3,
};

// effVendorSpecific index that asks for a sweep.
constexpr VstInt32 kSweepVendorIndex = vstFourCC('O', 'T', 's', 'w');

constexpr int kSweepUnknownLow = 50;   // answers[50]: opcode 50
constexpr int kSweepUnknownMinus = 51; // answers[51]: opcode -1
constexpr int kSweepSlots = 52;

// The capability texts asked with audioMasterCanDo, in this order.
constexpr const char* kSweepCanDoTexts[] = {
    "sendVstEvents",   "sendVstMidiEvent",   "sendVstTimeInfo", "receiveVstEvents",  "receiveVstMidiEvent",
    "receiveVstTimeInfo", "reportConnectionChanges", "acceptIOChanges", "sizeWindow", "asyncProcessing",
    "offline",         "supplyIdle",         "supportShell",    "openFileSelector",  "closeFileSelector",
    "startStopProcess", "shellCategory",     "SizeWindow",      "noSuchCapability",
};
constexpr int kSweepCanDoCount = sizeof(kSweepCanDoTexts) / sizeof(kSweepCanDoTexts[0]);

struct TestVSTSweep {
    int runs;                          // sweeps made at this moment
    bool wasReady;                     // the plug-in's resvd1 was set when the last sweep ran
    VstIntPtr answers[kSweepSlots];    // by opcode; opcodes 5, 45 and 46 stay 0
    VstIntPtr canDo[kSweepCanDoCount]; // audioMasterCanDo, by kSweepCanDoTexts
    VstIntPtr nullPtrAnswers[3];       // opcodes 32, 33 and 37 asked with a null ptr
    char vendor[256];                  // what audioMasterGetVendorString wrote
    char product[256];                 // what audioMasterGetProductString wrote
};

using SweepQuery = const TestVSTSweep* (*)(int moment);
constexpr const char* kSweepQueryName = "orvaneTestVSTSweep";

}  // namespace orvane::testvst
