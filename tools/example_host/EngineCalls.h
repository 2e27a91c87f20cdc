#pragma once

#include <string>

namespace orvane::example {

// The engine library as the example host loads it: engineOpcode found with dlsym.
// The library stays loaded until the process ends, as in most hosts: libraries it brings
// along (ALSA, JACK) keep caches that are only released at exit.
bool loadEngine(const std::string& path, std::string& error);

int call(int opcode, void* a = nullptr, void* b = nullptr, int i1 = 0, int i2 = 0, int i3 = 0, float f = 0.0f);

// The engine's last-error text.
std::string lastError();

}  // namespace orvane::example
