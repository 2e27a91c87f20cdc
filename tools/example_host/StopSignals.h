#pragma once

namespace orvane::example {

// SIGINT and SIGTERM ask the host to stop: the render ends, the file is closed, and the host exits
// with the signal's status (128 + its number). A second stop signal of either kind ends the
// process at once.
void catchStopSignals();

// The first stop signal caught, 0 while none came.
int stopSignal();

// While the host cannot stop at once (the engine's scan runs to its end), the first stop signal
// writes notice to stderr as it comes; nullptr: nothing. notice must outlive its use.
void setStopNotice(const char* notice);

}  // namespace orvane::example
