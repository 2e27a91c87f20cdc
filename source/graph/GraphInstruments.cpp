#include "graph/GraphManager.h"

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "graph/GraphLock.h"
#include "modules/DelayModule.h"
#include "modules/GainModule.h"
#include "modules/Module.h"

#include <exception>
#include <memory>
#include <optional>

namespace orvane {

namespace {

// The text of the exception being handled; a plug-in may throw anything.
const char* currentExceptionText() noexcept
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

bool GraphManager::addInstrument(int slot, Module* module)
{
    if (_instruments.count(slot)) {
        ORV_LOG_E("GraphManager::addInstrument, already an instrument in slot: " << slot);
        EngineManager::getInstance()->setLastError("Already an instrument in slot");
        return false;
    }

    // Everything the slot needs is made before the lock is taken, so that a
    // failure here leaves the graph untouched and the render is not held up.
    std::unique_ptr<StereoDelayModule> preDelay;
    std::unique_ptr<StereoDelayModule> postDelay;
    std::vector<std::unique_ptr<StereoGainModule>> sends;
    std::vector<MIDIEvent> midi;
    try {
        preDelay.reset(newDelay());
        postDelay.reset(newDelay());
        for (int k = 0; k < _numBuses; ++k) {
            sends.emplace_back(newGain());
            sends.back()->setGain(0.0f);
        }
        midi.reserve(kMaxMIDIEvents);
    } catch (...) {
        ORV_LOG_E("GraphManager::addInstrument, could not prepare slot: " << slot << ": " << currentExceptionText());
        EngineManager::getInstance()->setLastError("Could not add instrument");
        return false;
    }

    GraphLock lock(*this);
    bool createdInsertBus = false;
    try {
        _instruments[slot] = module;
        _preDelays[slot] = preDelay.get();
        preDelay.release();
        if (!_insertStrips.count(slot)) {
            addInsertBus(slot);
            createdInsertBus = true;
        }
        const unsigned insertLatency = _insertStrips.at(slot)->getLatency();
        postDelay->setDelayTime(compensation(_insertLatency, insertLatency));
        _postDelays[slot] = postDelay.get();
        postDelay.release();
        for (int k = 0; k < _numBuses; ++k) {
            _sendGains[static_cast<size_t>(k)][slot] = sends[static_cast<size_t>(k)].get();
            sends[static_cast<size_t>(k)].release();
        }
        _instrumentMIDI[slot] = std::move(midi);
        _instrumentCPUUsage[unitIdentity(module)] = UnitLoad();
        calculateLatency();
        calculateTail();
        rebuildRenderList();
        module->addLatencyChangeListener(this, slot);
        module->setSlotID(slot);
        _spreading.instrumentAdded(slot);
    } catch (...) {
        ORV_LOG_E("GraphManager::addInstrument, failed for slot: " << slot << ": " << currentExceptionText());
        unplaceInstrument(slot, createdInsertBus);
        EngineManager::getInstance()->setLastError("Could not add instrument");
        return false;
    }
    return true;
}

// Deletes the slot's delays and send gains and forgets its MIDI list.
void GraphManager::dropSlotParts(int slot)
{
    for (auto* delays : {&_preDelays, &_postDelays}) {
        auto it = delays->find(slot);
        if (it != delays->end()) {
            delete it->second;
            delays->erase(it);
        }
    }
    for (auto& gains : _sendGains) {
        auto it = gains.find(slot);
        if (it != gains.end()) {
            delete it->second;
            gains.erase(it);
        }
    }
    _instrumentMIDI.erase(slot);
}

// Undoes a partial or complete placement; the module itself stays the caller's.
void GraphManager::unplaceInstrument(int slot, bool createdInsertBus)
{
    _spreading.instrumentRemoved(slot);
    auto found = _instruments.find(slot);
    if (found != _instruments.end()) {
        found->second->removeLatencyChangeListener(this);
        _instrumentCPUUsage.erase(unitIdentity(found->second));
        _instruments.erase(found);
    }
    dropSlotParts(slot);
    if (createdInsertBus)
        removeInsertBus(slot);
    try {
        rebuildRenderList();
        calculateLatency();
        calculateTail();
    } catch (...) {
        ORV_LOG_E("GraphManager::addInstrument, recomputing after a failure: " << currentExceptionText());
    }
}

void GraphManager::rebuildRenderList()
{
    std::vector<SlotRender> list;
    list.reserve(_instruments.size());
    for (const auto& [slot, module] : _instruments) {
        SlotRender unit;
        unit.slot = slot;
        unit.instrument = module;
        unit.midi = &_instrumentMIDI.at(slot);
        unit.preDelay = _preDelays.at(slot);
        unit.insert = _insertStrips.at(slot);
        unit.postDelay = _postDelays.at(slot);
        for (const auto& gains : _sendGains)
            unit.sends.push_back(gains.at(slot));
        unit.load = &_instrumentCPUUsage.at(unitIdentity(module));
        list.push_back(std::move(unit));
    }
    _renderList.swap(list);
}

bool GraphManager::removeInstrument(int slot, bool removeInsertBus)
{
    auto found = _instruments.find(slot);
    if (found == _instruments.end()) {
        ORV_LOG_E("GraphManager::removeInstrument, no instrument in slot: " << slot);
        EngineManager::getInstance()->setLastError("No instrument in slot");
        return false;
    }

    GraphLock lock(*this);
    if (!_spreading.instrumentRemoved(slot)) {
        ORV_LOG_E("GraphManager::removeInstrument, a worker thread still renders slot: " << slot);
        EngineManager::getInstance()->setLastError("Instrument still in use by a worker thread");
        return false;
    }
    Module* module = found->second;
    module->removeLatencyChangeListener(this);
    _instrumentCPUUsage.erase(unitIdentity(module));
    _instruments.erase(found);
    dropSlotParts(slot);
    rebuildRenderList();
    delete module;
    if (removeInsertBus)
        this->removeInsertBus(slot);
    calculateLatency();
    calculateTail();
    return true;
}

bool GraphManager::addInsertBus(int slot)
{
    std::optional<GraphLock> lock;
    if (!holdsGraphLock())
        lock.emplace(*this);
    if (_insertStrips.count(slot)) {
        ORV_LOG_E("GraphManager::addInsertBus, already an insert bus for slot: " << slot);
        EngineManager::getInstance()->setLastError("Bus already exists");
        return false;
    }
    auto strip = std::make_unique<FXStrip>(_numPositions, _context, _dspInfo, slot);
    _insertStrips[slot] = strip.get();
    strip.release()->addFXStripLatencyChangeListener(this, slot);
    return true;
}

bool GraphManager::removeInsertBus(int slot)
{
    std::optional<GraphLock> lock;
    if (!holdsGraphLock())
        lock.emplace(*this);
    if (_instruments.count(slot)) {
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
    found->second->removeFXStripLatencyChangeListener(this);
    delete found->second;
    _insertStrips.erase(found);
    return true;
}

} // namespace orvane
