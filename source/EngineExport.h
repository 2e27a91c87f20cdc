#pragma once

#include <exception>

namespace orvane {

// Logs an exception that reached the export, makes it the last-error text and gives 1.
int reportOpcodeException(int opcode, const char* what) noexcept;

// Runs one opcode's work so that no exception leaves it.
template <class Body>
int guardOpcode(int opcode, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        return reportOpcodeException(opcode, e.what());
    } catch (...) {
        return reportOpcodeException(opcode, "unknown exception");
    }
}

// The work of engineOpcode: finds or creates the engine manager, dispatches the call and deletes
// the engine manager after a shut-down that left the engine down (a failed one's last-error text
// passes to the next engine manager).
int runEngineOpcode(int opcode, void* a, void* b, int i1, int i2, int i3, float f) noexcept;

// When the host unloads the engine after shutting it down: the services kept for a later
// initialisation (module registry, worker pool) and an idle engine manager go as well.
void releaseEngineAtUnload() noexcept;

}  // namespace orvane
