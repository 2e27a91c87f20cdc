#pragma once

namespace orvane {
// The engine's version text, 12 characters and a terminating zero.
extern const char* const version;
}
