#pragma once

namespace orvane::example {

// SIGINT and SIGTERM ask the host to stop: the render ends, the file is closed, and the host exits
// with the signal's status (128 + its number). A second signal ends the process at once.
void catchStopSignals();

// The first stop signal caught, 0 while none came.
int stopSignal();

}  // namespace orvane::example
