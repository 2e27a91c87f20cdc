/*
 * Defines the engine's version text.
 */
#include "Version.h"

namespace orvane {
// A const at namespace scope is local to its file unless declared extern first, so the include
// above is needed for linking.
const char* const version = "v1.2.0.14-LT";
}
