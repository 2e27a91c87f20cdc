// The engine's single export. Every request of the host passes through here.
#include "EngineExport.h"
#include "OrvaneEngine.h"

extern "C" int engineOpcode(int opcode, void* a, void* b, int i1, int i2, int i3, float f)
{
    return orvane::runEngineOpcode(opcode, a, b, i1, i2, i3, f);
}

// A host that unloads the engine after its shut-down gets back what the engine kept for a later
// initialisation.
__attribute__((destructor)) static void releaseAtUnload()
{
    orvane::releaseEngineAtUnload();
}
