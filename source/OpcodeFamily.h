#pragma once

// What every family of opcode handlers shares: the arguments of one call, the handler's form and
// the answers to refused input. A family (bus, device, scan, instrument, effect, ...) declares its
// handlers in its own header beside its .cpp (BusOpcodes.h with BusOpcodes.cpp); the table in
// OpcodeTable.cpp points at them. Handlers reach the engine through the EngineManager they are
// given and the graph through engineGraph().
namespace orvane {

class EngineManager;
class GraphManager;

// The arguments of one engineOpcode call, as the host passed them.
struct OpcodeArgs {
    void* a;
    void* b;
    int i1;
    int i2;
    int i3;
    float f;
};

// One opcode's handler; its result goes back to the host.
using OpcodeHandler = int (*)(EngineManager& engine, const OpcodeArgs& args);

// The graph of the initialised engine.
GraphManager& engineGraph();

// Sets the last-error text "Input parameter is null" and gives the failure result 1.
int inputParameterIsNull();

// Logs the refused value, sets "Invalid parameter value" and gives 1.
int invalidParameterValue(const char* opcodeName, int value);

// Sets the last-error text and gives 1.
int failWith(const char* text);

}  // namespace orvane
