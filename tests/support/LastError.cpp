/*
 * Has the engine write its last error into a zeroed buffer, which otherwise reads as empty.
 */
#include "support/LastError.h"

#include "OrvaneEngine.h"
#include "OrvaneEngineManager.h"

namespace orvane::test {

std::string takeLastError()
{
    char text[OV_LAST_ERROR_FIELD_SIZE] = {};
    EngineManager::getInstance()->opcode(kOV_Engine_LastError_Get, text, nullptr, 0, 0, 0, 0.0f);
    return text;
}

}  // namespace orvane::test
