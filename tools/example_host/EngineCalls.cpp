/*
 * Opens the engine library and sends requests through the one function pointer found in it, so
 * loadEngine must have returned true before call or lastError runs.
 */
#include "EngineCalls.h"

#include <dlfcn.h>

#include "OrvaneEngine.h"

namespace orvane::example {

namespace {

OVEngineOpcodeFunction g_engine = nullptr;

}  // namespace

bool loadEngine(const std::string& path, std::string& error)
{
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = std::string("cannot load the engine: ") + dlerror();
        return false;
    }
    g_engine = reinterpret_cast<OVEngineOpcodeFunction>(dlsym(library, "engineOpcode"));
    if (g_engine == nullptr) {
        error = path + " has no engineOpcode";
        return false;
    }
    return true;
}

int call(int opcode, void* a, void* b, int i1, int i2, int i3, float f)
{
    return g_engine(opcode, a, b, i1, i2, i3, f);
}

std::string lastError()
{
    // Zeroed, so the result is an empty string if the engine writes nothing.
    char text[OV_LAST_ERROR_FIELD_SIZE] = {};
    call(kOV_Engine_LastError_Get, text);
    return text;
}

}  // namespace orvane::example
