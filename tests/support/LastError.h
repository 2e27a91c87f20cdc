#pragma once

#include <string>

namespace orvane::test {

// The engine's last-error text as the host reads it (reading clears it);
// empty when none was set since the last read.
std::string takeLastError();

}  // namespace orvane::test
