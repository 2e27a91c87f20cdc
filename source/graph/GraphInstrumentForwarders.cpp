/*
 * Passes the host's requests on to the instrument in a slot, and sets or reads the gains of that
 * slot's sends. Most calls follow one path: findInstrument looks the slot up, the module does the
 * work, and noInstrument logs and sets the last error when there is none. No graph lock is taken
 * here, so a module pointer is used within the call and not kept. The vendor-specific call is the
 * one that depends on the kind of module, which it finds out by dynamic_cast.
 */
#include "graph/GraphManager.h"

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "modules/GainModule.h"
#include "modules/Module.h"
#include "modules/AUModule.h"
#include "modules/VSTModule.h"

namespace orvane {

// Uses find rather than the map's subscript, which would add an empty slot for an unknown number.
// The pointer is borrowed from the slot. Nothing is reported here, so callers go on to
// noInstrument on null.
Module* GraphManager::findInstrument(int slot) const
{
    auto found = _slots.find(slot);
    return found != _slots.end() ? found->second.instrument.get() : nullptr;
}

// Returns false in every case, so it can stand as the other half of a conditional expression: the
// module's answer if there is a module, otherwise this report.
bool GraphManager::noInstrument(const char* operation, int slot) const
{
    ORV_LOG_E("GraphManager::" << operation << ", no instrument in slot: " << slot);
    EngineManager::getInstance()->setLastError("No instrument in slot");
    return false;
}

// False can come from the module itself as well as from an empty slot; noInstrument is called only
// for the latter.
bool GraphManager::showInstrumentUI(int slot, void* parentWindow)
{
    Module* m = findInstrument(slot);
    return m ? m->showUI(parentWindow) : noInstrument("showInstrumentUI", slot);
}

bool GraphManager::closeInstrumentUI(int slot)
{
    Module* m = findInstrument(slot);
    return m ? m->closeUI(true) : noInstrument("closeInstrumentUI", slot);
}

// The return value tells whether the slot has an instrument, and shown carries the answer. An
// empty slot sets shown to false before the error is reported. The two UI queries below work the
// same way.
bool GraphManager::isInstrumentUIShown(int slot, bool& shown)
{
    Module* m = findInstrument(slot);
    shown = m && m->isUIShown();
    return m ? true : noInstrument("isInstrumentUIShown", slot);
}

bool GraphManager::isInstrumentUIComposite(int slot, bool& composite)
{
    Module* m = findInstrument(slot);
    composite = m && m->isUIComposite();
    return m ? true : noInstrument("isInstrumentUIComposite", slot);
}

bool GraphManager::isInstrumentUICocoa(int slot, bool& cocoa)
{
    Module* m = findInstrument(slot);
    cocoa = m && m->isUICocoa();
    return m ? true : noInstrument("isInstrumentUICocoa", slot);
}

// An empty slot leaves the caller's map untouched.
bool GraphManager::listInstrumentPresets(int slot, std::map<int, std::string>& presets)
{
    Module* m = findInstrument(slot);
    if (!m)
        return noInstrument("listInstrumentPresets", slot);
    m->listPresets(presets);
    return true;
}

// The module's own result is passed through, so true means that it answered, not merely that the
// slot is filled.
bool GraphManager::getInstrumentCurrentPreset(int slot, int& index)
{
    Module* m = findInstrument(slot);
    return m ? m->getCurrentPreset(index) : noInstrument("getInstrumentCurrentPreset", slot);
}

bool GraphManager::setInstrumentCurrentPreset(int slot, int index)
{
    Module* m = findInstrument(slot);
    return m ? m->setCurrentPreset(index) : noInstrument("setInstrumentCurrentPreset", slot);
}

bool GraphManager::setInstrumentCurrentPresetName(int slot, const std::string& name)
{
    Module* m = findInstrument(slot);
    return m ? m->setCurrentPresetName(name) : noInstrument("setInstrumentCurrentPresetName", slot);
}

bool GraphManager::saveInstrumentChunk(int slot, unsigned char** data, int& size)
{
    Module* m = findInstrument(slot);
    return m ? m->saveChunk(data, size) : noInstrument("saveInstrumentChunk", slot);
}

// Finds the module by slot again, so it reaches the one that saveInstrumentChunk used only if the
// slot still holds it.
bool GraphManager::saveInstrumentChunkEnd(int slot)
{
    Module* m = findInstrument(slot);
    return m ? m->saveChunkEnd() : noInstrument("saveInstrumentChunkEnd", slot);
}

bool GraphManager::loadInstrumentChunk(int slot, unsigned char* data, int size)
{
    Module* m = findInstrument(slot);
    return m ? m->loadChunk(data, size) : noInstrument("loadInstrumentChunk", slot);
}

bool GraphManager::saveInstrumentPreset(int slot, unsigned char** data, int& size)
{
    Module* m = findInstrument(slot);
    return m ? m->savePreset(data, size) : noInstrument("saveInstrumentPreset", slot);
}

bool GraphManager::saveInstrumentPresetEnd(int slot)
{
    Module* m = findInstrument(slot);
    return m ? m->savePresetEnd() : noInstrument("saveInstrumentPresetEnd", slot);
}

bool GraphManager::loadInstrumentPreset(int slot, unsigned char* data, int size)
{
    Module* m = findInstrument(slot);
    return m ? m->loadPreset(data, size) : noInstrument("loadInstrumentPreset", slot);
}

bool GraphManager::getInstrumentPresetPath(int slot, int domain, bool create, std::string& path)
{
    Module* m = findInstrument(slot);
    return m ? m->getPresetPath(domain, create, path) : noInstrument("getInstrumentPresetPath", slot);
}

// The name is written only when there is an instrument.
bool GraphManager::getInstrumentName(int slot, std::string& name) const
{
    const Module* m = findInstrument(slot);
    if (!m)
        return noInstrument("getInstrumentName", slot);
    name = m->getName();
    return true;
}

bool GraphManager::getInstrumentUniqueID(int slot, OVPluginUniqueID& id) const
{
    const Module* m = findInstrument(slot);
    if (!m)
        return noInstrument("getInstrumentUniqueID", slot);
    id = m->getUniqueID();
    return true;
}

bool GraphManager::listInstrumentParameters(int slot, std::vector<ModuleParameter>& parameters)
{
    const Module* m = findInstrument(slot);
    if (!m)
        return noInstrument("listInstrumentParameters", slot);
    m->listParameters(parameters);
    return true;
}

bool GraphManager::setInstrumentParameterValue(int slot, unsigned int id, float value)
{
    Module* m = findInstrument(slot);
    return m ? m->setParameterValue(id, value) : noInstrument("setInstrumentParameterValue", slot);
}

bool GraphManager::getInstrumentParameterValue(int slot, unsigned int id, float& value)
{
    Module* m = findInstrument(slot);
    return m ? m->getParameterValue(id, value) : noInstrument("getInstrumentParameterValue", slot);
}

// The bus is checked before the slot, so when both are wrong the bus error is the one reported.
bool GraphManager::setInstrumentSendGain(int slot, int bus, float gain)
{
    // This range check is what keeps the index below valid. With four send buses, kSendBusBase + 3
    // gives index 3, the last one. A number below kSendBusBase would become a huge index in the
    // cast to size_t.
    if (bus < kSendBusBase || bus >= kSendBusBase + _numBuses) {
        ORV_LOG_E("GraphManager::setInstrumentSendGain, bad bus number: " << bus);
        EngineManager::getInstance()->setLastError("Invalid Bus number");
        return false;
    }
    auto found = _slots.find(slot);
    if (found == _slots.end())
        return noInstrument("setInstrumentSendGain", slot);
    found->second.sendGains[static_cast<size_t>(bus - kSendBusBase)]->setGain(gain);
    return true;
}

// The gain is written only when both bus and slot are valid. It is read from the same gain module
// that setInstrumentSendGain sets.
bool GraphManager::getInstrumentSendGain(int slot, int bus, float& gain)
{
    if (bus < kSendBusBase || bus >= kSendBusBase + _numBuses) {
        ORV_LOG_E("GraphManager::getInstrumentSendGain, bad bus number: " << bus);
        EngineManager::getInstance()->setLastError("Invalid bus number");
        return false;
    }
    auto found = _slots.find(slot);
    if (found == _slots.end())
        return noInstrument("getInstrumentSendGain", slot);
    gain = found->second.sendGains[static_cast<size_t>(bus - kSendBusBase)]->getGain();
    return true;
}

void GraphManager::setVSTDebug(bool on)
{
    // The flag belongs to the class, so it applies to VST modules in general, whichever graph they
    // are in.
    VSTModule::VSTDebug.store(on);
}

// VST instruments answer vendor-specific calls with their plug-in's answer, AU
// instruments with 1 or 0 for a property set; other modules decline.
bool GraphManager::callInstrumentVendorSpecific(int slot, int first, int second, void* data, float opt,
                                                void** result)
{
    Module* m = findInstrument(slot);
    if (!m)
        return noInstrument("callInstrumentVendorSpecific", slot);
    if (auto* vst = dynamic_cast<VSTModule*>(m)) {
        // The two integers change places here: a call with first 1 and second 2 reaches the VST
        // module as (2, 1), while the AU module below gets 1 before the data and 2 after it.
        const VstIntPtr answer = vst->callVendorSpecific(second, first, data, opt);
        // The result pointer is optional. When given, it must point to a pointer-sized word, which
        // receives the answer as an integer and not as an address.
        if (result != nullptr)
            *reinterpret_cast<VstIntPtr*>(result) = answer;
        return true;
    }
    if (auto* au = dynamic_cast<AUModule*>(m)) {
        // The opt value has no use on this path. A property that could not be set still returns
        // true, and the 0 in result is what tells the caller.
        const bool set = au->callVendorSpecific(first, data, second);
        // The whole pointer-sized word, so no stale upper half reaches the host.
        if (result != nullptr)
            *reinterpret_cast<intptr_t*>(result) = set ? 1 : 0;
        return true;
    }
    // Another kind of module gives false without a log line or a new last error, and result stays
    // unwritten.
    return false;
}

} // namespace orvane
