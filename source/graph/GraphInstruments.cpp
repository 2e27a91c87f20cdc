/*
 * Adds and removes instruments and their insert buses, and rebuilds the flat lists of raw pointers
 * that the render works from. A slot owns its instrument, delays and send gains but only borrows
 * its insert strip, so a slot must go before its strip does. Each change is made under the graph
 * lock, then the render lists are rebuilt and the graph's latency and tail worked out again. An
 * instrument that fails to go in is rolled back by unplaceInstrument.
 */
#include "graph/GraphManager.h"

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "base/ExceptionText.h"
#include "graph/GraphLock.h"
#include "modules/DelayModule.h"
#include "modules/GainModule.h"
#include "modules/Module.h"

#include <memory>
#include <optional>

namespace orvane {

// Takes ownership of module only when it returns true; after any failure the module is still the
// caller's to delete.
bool GraphManager::addInstrument(int slot, Module* module)
{
    if (_slots.count(slot)) {
        ORV_LOG_E("GraphManager::addInstrument, already an instrument in slot: " << slot);
        EngineManager::getInstance()->setLastError("Already an instrument in slot");
        return false;
    }

    // Everything the slot needs is made before the lock is taken, so that a
    // failure here leaves the graph untouched and the render is not held up.
    InstrumentSlot record;
    try {
        record.preDelay = newDelay();
        record.postDelay = newDelay();
        // One gain for each send bus, starting at 0, so a new instrument feeds no send bus until
        // its send level is raised.
        for (int k = 0; k < _numBuses; ++k) {
            record.sendGains.push_back(newGain());
            record.sendGains.back()->setGain(0.0f);
        }
        record.midi.reserve(kMaxMIDIEvents);
    } catch (...) {
        ORV_LOG_E("GraphManager::addInstrument, could not prepare slot: " << slot << ": " << currentExceptionText());
        EngineManager::getInstance()->setLastError("Could not add instrument");
        return false;
    }

    GraphLock lock(*this);
    if (!lock.locked())
        return refuseWhileRendering("addInstrument");
    bool createdInsertBus = false;
    try {
        record.instrument = ListenedModule(module, ListenedModule::deleter_type{this});
        InstrumentSlot& placed = _slots.emplace(slot, std::move(record)).first->second;
        // The insert bus may already be there, made by addInsertBus or by adding an effect to it
        // first. It is then reused, and createdInsertBus stays false so that a rollback does not
        // delete a strip that was there before.
        if (!_insertStrips.count(slot)) {
            addInsertBus(slot);
            createdInsertBus = true;
        }
        placed.insert = _insertStrips.at(slot).get();
        placed.postDelay->setDelayTime(compensation(_insertLatency, placed.insert->getLatency()));
        // The new instrument may now have the largest latency, so the pre-delays of all slots are
        // set again and not only its own.
        calculateLatency();
        calculateTail();
        module->addLatencyChangeListener(this, slot);
        module->setSlotID(slot);
        _spreading.instrumentAdded(slot);
        rebuildRenderLists();
    } catch (...) {
        ORV_LOG_E("GraphManager::addInstrument, failed for slot: " << slot << ": " << currentExceptionText());
        (void)record.instrument.release();  // still here when the slot was never placed
        unplaceInstrument(slot, createdInsertBus);
        EngineManager::getInstance()->setLastError("Could not add instrument");
        return false;
    }
    return true;
}

// Undoes addInstrument from whatever step it had reached: the slot may or may not have been
// placed. The graph lock must be held.
void GraphManager::unplaceInstrument(int slot, bool createdInsertBus)
{
    _spreading.instrumentRemoved(slot);
    auto found = _slots.find(slot);
    if (found != _slots.end()) {
        // The module stays the caller's: the graph stops listening and lets go of it.
        Module* module = found->second.instrument.release();
        if (module != nullptr)
            module->removeLatencyChangeListener(this);
        _slots.erase(found);
    }
    // This has to follow the erase, because removeInsertBus refuses while the slot still has an
    // instrument.
    if (createdInsertBus)
        removeInsertBus(slot);
    // This runs inside the caller's exception handler, and rebuilding can throw again; the failure
    // is logged so that addInstrument can still return false.
    try {
        rebuildRenderLists();
        calculateLatency();
        calculateTail();
    } catch (...) {
        ORV_LOG_E("GraphManager::addInstrument, recomputing after a failure: " << currentExceptionText());
    }
}

// The lists hold raw pointers into the slots, strips and delays, so this must run under the graph
// lock after each change to the slots and before what they point to is deleted. Worker placements
// are copied in as well, so _spreading has to know of the change first.
void GraphManager::rebuildRenderLists()
{
    std::vector<SlotRender> list;
    list.reserve(_slots.size());
    for (auto& [number, slot] : _slots) {
        SlotRender unit;
        unit.slot = number;
        unit.instrument = slot.instrument.get();
        unit.midi = &slot.midi;
        unit.preDelay = slot.preDelay.get();
        unit.insert = slot.insert;
        unit.postDelay = slot.postDelay.get();
        for (const auto& gain : slot.sendGains)
            unit.sends.push_back(gain.get());
        unit.load = &slot.load;
        unit.worker = _spreading.placementOfSlot(number);
        list.push_back(std::move(unit));
    }
    std::vector<BusRender> buses;
    buses.reserve(_sendStrips.size());
    for (size_t k = 0; k < _sendStrips.size(); ++k)
        buses.push_back(BusRender{k, _sendStrips[k].get(), _sendDelays[k].get(), &_sendBusLoads[k],
                                  _spreading.placementOfBus(k)});
    // Both lists are built aside and swapped in last: if an allocation throws, the render keeps
    // the old pair, and the two lists never come from different states.
    _renderList.swap(list);
    _busRenderList.swap(buses);
}

// The instrument is deleted with its slot. With removeInsertBus false the insert strip and its
// effects stay, and a later instrument in the same slot picks them up.
bool GraphManager::removeInstrument(int slot, bool removeInsertBus)
{
    auto found = _slots.find(slot);
    if (found == _slots.end()) {
        ORV_LOG_E("GraphManager::removeInstrument, no instrument in slot: " << slot);
        EngineManager::getInstance()->setLastError("No instrument in slot");
        return false;
    }

    GraphLock lock(*this);
    if (!lock.locked())
        return refuseWhileRendering("removeInstrument");
    if (!workersOutside(lock, _spreading.slotOnLateWorker(slot), "removeInstrument"))
        return false;
    _spreading.instrumentRemoved(slot);
    {
        // Out of the render lists first, then the whole slot goes at once.
        InstrumentSlot removed = std::move(found->second);
        // The record was moved to a local first, so it outlives the rebuild: nothing is deleted
        // until the render lists have stopped pointing at it.
        _slots.erase(found);
        rebuildRenderLists();
    }
    if (removeInsertBus)
        this->removeInsertBus(slot);
    // The removed instrument may have had the largest latency or tail, in which case the remaining
    // slots need shorter pre-delays.
    calculateLatency();
    calculateTail();
    return true;
}

// Used both by the host and from inside other changes: the lock is taken only when this thread
// does not hold it yet, and then kept until the return.
bool GraphManager::addInsertBus(int slot)
{
    std::optional<GraphLock> lock;
    if (!holdsGraphLock() && !lock.emplace(*this).locked())
        return refuseWhileRendering("addInsertBus");
    if (_insertStrips.count(slot)) {
        ORV_LOG_E("GraphManager::addInsertBus, already an insert bus for slot: " << slot);
        EngineManager::getInstance()->setLastError("Bus already exists");
        return false;
    }
    _insertStrips.emplace(slot, newStrip(slot));
    return true;
}

bool GraphManager::removeInsertBus(int slot)
{
    std::optional<GraphLock> lock;
    if (!holdsGraphLock() && !lock.emplace(*this).locked())
        return refuseWhileRendering("removeInsertBus");
    // The slot keeps a plain pointer to this strip, which would dangle if the strip went first.
    if (_slots.count(slot)) {
        ORV_LOG_E("GraphManager::removeInsertBus, there is still an instrument for that insert bus");
        EngineManager::getInstance()->setLastError("There is still an instrument on that bus");
        return false;
    }
    auto found = _insertStrips.find(slot);
    if (found == _insertStrips.end()) {
        ORV_LOG_E("GraphManager::removeInsertBus, no insert bus for slot: " << slot);
        EngineManager::getInstance()->setLastError("Invalid Bus number");
        return false;
    }
    _insertStrips.erase(found);
    return true;
}

} // namespace orvane
