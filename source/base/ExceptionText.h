#pragma once

#include <exception>

namespace orvane {

// Inside a catch block: the text of the exception being handled, for a log line or the last
// error; a module, plug-in or factory may throw anything.
inline const char* currentExceptionText() noexcept
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace orvane
