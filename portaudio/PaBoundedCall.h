#pragma once

#include <functional>

namespace orvane::pa {

// Runs call on a helper thread and waits at most boundMs for it. True when it
// returned in time (its result is in result); false when it did not: the
// helper thread is left to finish (or hang) on its own, holding only what the
// call captured by value.
bool runBounded(std::function<int()> call, unsigned boundMs, int& result);

}  // namespace orvane::pa
