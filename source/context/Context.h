#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane {

class DSPInfo;

// Told of the GUI-idle tick (at most 60 a second) on the host's thread, with
// the elapsed time in milliseconds.
class GUIIdleListener {
public:
    virtual ~GUIIdleListener() {}
    virtual void guiIdle(double elapsedMs) = 0;
};

// Told of the non-GUI-idle tick, on the host's thread on every idle call.
class NonGUIIdleListener {
public:
    virtual ~NonGUIIdleListener() {}
    virtual void nonGUIIdle() = 0;
};

// The kind of an engine event, passed beside its chunk.
enum EngineEventID : int32_t {
    kEngineEventGeneric = 0,            // no fixed meaning; queued from other threads only
    kEngineEventPluginBypassed = 1,     // a plug-in bypassed itself after an exception
    kEngineEventAudioDeviceCrashed = 2, // pushed with a null chunk; dropped
};

// Event type 1 of a chunk: a plug-in bypassed itself.
constexpr uint32_t kEngineEventTypePluginBypassed = 1;

#pragma pack(push, 1)
struct PluginBypassedPayload {
    int32_t busID;   // -1 for an instrument and for the master strip, else the bus that holds the effect
    int32_t slotID;  // the instrument slot, or the effect's position in its strip
    uint8_t inStrip; // 1 for an effect: bus -1 is then the master strip
};

// A 516-byte engine event copied by value: a type and 512 bytes of payload,
// which the producer zeroes where it does not use them.
struct EngineEventChunk {
    uint32_t eventType;
    union {
        uint8_t payload[512];
        PluginBypassedPayload bypassed;
    };

    static EngineEventChunk pluginBypassed(int32_t busID, int32_t slotID, bool inStrip)
    {
        EngineEventChunk chunk;
        std::memset(&chunk, 0, sizeof(chunk));
        chunk.eventType = kEngineEventTypePluginBypassed;
        chunk.bypassed.busID = busID;
        chunk.bypassed.slotID = slotID;
        chunk.bypassed.inStrip = inStrip ? 1 : 0;
        return chunk;
    }
};
#pragma pack(pop)

static_assert(sizeof(EngineEventChunk) == 516, "EngineEventChunk is 516 bytes");
static_assert(offsetof(EngineEventChunk, payload) == 4, "payload follows the type");

// The engine context as modules see it (always through a const pointer): DSP
// information, idle-listener registration and the engine event queue.
class Context {
public:
    virtual ~Context() {}
    virtual void addGUIIdleListener(GUIIdleListener* listener) const = 0;
    virtual void addNonGUIIdleListener(NonGUIIdleListener* listener) const = 0;
    virtual bool removeGUIIdleListener(GUIIdleListener* listener) const = 0;
    virtual bool removeNonGUIIdleListener(NonGUIIdleListener* listener) const = 0;
    virtual const DSPInfo* getDSPInfo() const = 0;
    virtual void pushEvent(EngineEventID id, const EngineEventChunk* chunk) const = 0;
};

}  // namespace orvane
