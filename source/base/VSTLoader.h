#pragma once

#include <string>

#include "modules/VSTInterface.h"

namespace orvane {

namespace platform {
class Bundle;
}

// How the probe and the hosted module open a VST plug-in, in two steps
// that each of them reports in its own words:
//   1. openVSTBundle: a reference to the path's bundle from the bundle cache
//      (VSTDLLCache), its code loaded, its entry point found ("VSTPluginMain",
//      else "main", Linux's counterpart of "main_macho");
//   2. createVSTEffect: the entry point called with the host callback, the
//      AEffect it returns checked (magic 'VstP' and a dispatcher). The
//      identify test (effIdentify answering 'NvEf') is not made: Linux
//      plug-ins do not answer it.
// A failure of step 1 cleans up after itself: the reference is given back,
// and a library without entry point is closed again. From step 2 on the
// caller holds the reference (opening.bundle) and gives it back or keeps it.
// A library in which an entry point was found stays loaded for good.
//
// Threads: the host's thread (scans and module loading), like the bundle cache.

enum class VSTOpenFailure {
    None,
    NoBundle,             // the path is no bundle
    ExecutableNotLoaded,  // its code does not load (loadError says why)
    NoEntryPoint,         // it exports neither entry point
};

struct VSTBundleOpening {
    VSTOpenFailure failure = VSTOpenFailure::NoBundle;
    std::string path;
    platform::Bundle* bundle = nullptr;  // a reference of the bundle cache when failure is None
    VSTPluginMainProc entryPoint = nullptr;
    bool hasVSTPluginMain = false;  // the entry point was found as "VSTPluginMain"
    std::string loadError;          // the loader's text after ExecutableNotLoaded
};

VSTBundleOpening openVSTBundle(const std::string& path);

enum class VSTEffectCheck {
    Valid,
    NoEffect,      // the entry point returned null
    WrongMagic,    // not 'VstP'
    NoDispatcher,  // right magic, but nothing to send requests to
};

// Calls the opening's entry point with host; the AEffect it returned goes to
// effect (also when the check fails). Whatever the entry point throws passes
// to the caller.
VSTEffectCheck createVSTEffect(const VSTBundleOpening& opening, audioMasterCallback host, AEffect*& effect);

}  // namespace orvane
