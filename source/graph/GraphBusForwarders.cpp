/*
 * Routes calls that name a bus id, and for effects also a position, to the FXStrip or Module
 * behind them, and turns an unknown bus into a false return with the engine's last error set.
 * findStrip maps the id to the master, a send or an insert strip; findEffect goes on from there to
 * the module, and the effect calls are forwarded to what it returns. Adding and removing effects
 * changes the structure, so those two take the graph lock and wait for late DSP workers, while the
 * other calls reach the strip or module without the lock.
 */
#include "graph/GraphManager.h"

#include "OrvaneEngineManager.h"
#include "base/ConsoleLoggerMacro.h"
#include "graph/GraphLock.h"
#include "modules/Module.h"

namespace orvane {

// Tests the id in order: the master id first, then ids from kSendBusBase up as indexes into
// _sendStrips, and the rest as insert bus numbers, which equal the instrument slot numbers. With 4
// send buses, kSendBusBase + 2 gives _sendStrips[2] and kSendBusBase + 4 gives null. A miss is not
// reported here, so that addEffect can create the bus and other callers can name their own
// operation. The strip stays owned by the graph.
FXStrip* GraphManager::findStrip(int busId) const
{
    if (busId == kMasterBusId)
        return _masterStrip.get();
    // The upper bound keeps the index inside _sendStrips, which init fills with _numBuses entries.
    if (busId >= kSendBusBase)
        return busId < kSendBusBase + _numBuses ? _sendStrips[static_cast<size_t>(busId - kSendBusBase)].get() : nullptr;
    auto found = _insertStrips.find(busId);
    return found != _insertStrips.end() ? found->second.get() : nullptr;
}

// Always returns false, so a caller can report and fail in one return statement. With logLine
// false the log stays quiet but the last error is still set.
bool GraphManager::badBus(const char* operation, int busId, bool logLine) const
{
    if (logLine)
        ORV_LOG_E("GraphManager::" << operation << ", bad bus number: " << busId);
    EngineManager::getInstance()->setLastError("Invalid Bus number");
    return false;
}

// Works like badBus for a channel other than 0 or 1, but has no quiet form.
bool GraphManager::badChannel(const char* operation, int channel) const
{
    ORV_LOG_E("GraphManager::" << operation << " bad channel number: " << channel);
    EngineManager::getInstance()->setLastError("Invalid channel number");
    return false;
}

// Creates insert buses on demand: an id below the send range that has no strip gets one before the
// effect goes in. A bus made here stays even if the strip then refuses the effect, and the strip's
// answer is what the caller gets.
bool GraphManager::addEffect(int busId, int position, Module* module)
{
    GraphLock lock(*this);
    if (!lock.locked())
        return refuseWhileRendering("addEffect");
    // A worker still inside this strip from an earlier block may be using its effects, so the
    // change waits for it until the lock's deadline and is refused after that.
    if (!workersOutside(lock, _spreading.stripOnLateWorker(busId), "addEffect"))
        return false;
    // Ids past the last send bus must be refused before the lookup: addInsertBus does not check
    // ranges and would create an insert strip under such an id.
    if (busId >= kSendBusBase + _numBuses) {
        ORV_LOG_E("GraphManager::addEffect, bad bus number: " << busId);
        EngineManager::getInstance()->setLastError("Invalid bus number");
        return false;
    }
    FXStrip* strip = findStrip(busId);
    // This thread already holds the graph lock; addInsertBus sees that through holdsGraphLock and
    // does not take it a second time.
    if (!strip && addInsertBus(busId))
        strip = findStrip(busId);
    if (!strip) {
        EngineManager::getInstance()->setLastError("Could not create bus");
        ORV_LOG_E("GraphManager::addEffect, couldn't create insert bus number: " << busId);
        return false;
    }
    return strip->addEffect(position, module);
}

// Follows the same lock and worker steps as addEffect, but an unknown bus is an error here and no
// strip is created for it.
bool GraphManager::removeEffect(int busId, int position)
{
    GraphLock lock(*this);
    if (!lock.locked())
        return refuseWhileRendering("removeEffect");
    if (!workersOutside(lock, _spreading.stripOnLateWorker(busId), "removeEffect"))
        return false;
    FXStrip* strip = findStrip(busId);
    return strip ? strip->removeEffect(position) : badBus("removeEffect", busId);
}

// operation is the name of the public call, passed down so that the log names what the host asked
// for. The module is borrowed and no lock is taken, so callers use the pointer at once and do not
// keep it.
Module* GraphManager::findEffect(const char* operation, int busId, int position) const
{
    const FXStrip* strip = findStrip(busId);
    if (!strip) {
        badBus(operation, busId);
        return nullptr;
    }
    return strip->findEffect(operation, position);
}

bool GraphManager::showEffectUI(int busId, int position, void* parent)
{
    Module* m = findEffect("showEffectUI", busId, position);
    return m && m->showUI(parent);
}

bool GraphManager::closeEffectUI(int busId, int position)
{
    Module* m = findEffect("closeEffectUI", busId, position);
    return m && m->closeUI(true);
}

// The return value only tells whether the effect was found; the answer is in shown, which is set
// to false on a miss. An effect whose UI is closed gives true with shown false. The composite and
// Cocoa queries below work the same way.
bool GraphManager::isEffectUIShown(int busId, int position, bool& shown)
{
    Module* m = findEffect("isEffectUIShown", busId, position);
    shown = m && m->isUIShown();
    return m != nullptr;
}

bool GraphManager::isEffectUIComposite(int busId, int position, bool& composite)
{
    Module* m = findEffect("isEffectUIComposite", busId, position);
    composite = m && m->isUIComposite();
    return m != nullptr;
}

bool GraphManager::isEffectUICocoa(int busId, int position, bool& cocoa)
{
    Module* m = findEffect("isEffectUICocoa", busId, position);
    cocoa = m && m->isUICocoa();
    return m != nullptr;
}

// True means the effect exists, even if it listed nothing. On a miss the map is left as it was
// passed in.
bool GraphManager::listEffectPresets(int busId, int position, std::map<int, std::string>& presets)
{
    Module* m = findEffect("listEffectPresets", busId, position);
    if (m)
        m->listPresets(presets);
    return m != nullptr;
}

// Unlike the listing above, the module's own result counts here: false means either that there is
// no such effect or that the module itself returned false.
bool GraphManager::getEffectCurrentPreset(int busId, int position, int& index)
{
    Module* m = findEffect("getEffectCurrentPreset", busId, position);
    return m && m->getCurrentPreset(index);
}

bool GraphManager::setEffectCurrentPreset(int busId, int position, int index)
{
    Module* m = findEffect("setEffectCurrentPreset", busId, position);
    return m && m->setCurrentPreset(index);
}

bool GraphManager::setEffectCurrentPresetName(int busId, int position, const std::string& name)
{
    Module* m = findEffect("setEffectCurrentPresetName", busId, position);
    return m && m->setCurrentPresetName(name);
}

// The module fills data and size; neither is written when the effect is not found.
// saveEffectChunkEnd must be given the same bus and position to reach the same module.
bool GraphManager::saveEffectChunk(int busId, int position, unsigned char** data, int& size)
{
    Module* m = findEffect("saveEffectChunk", busId, position);
    return m && m->saveChunk(data, size);
}

bool GraphManager::saveEffectChunkEnd(int busId, int position)
{
    Module* m = findEffect("saveEffectChunkEnd", busId, position);
    return m && m->saveChunkEnd();
}

bool GraphManager::loadEffectChunk(int busId, int position, unsigned char* data, int size)
{
    Module* m = findEffect("loadEffectChunk", busId, position);
    return m && m->loadChunk(data, size);
}

bool GraphManager::saveEffectPreset(int busId, int position, unsigned char** data, int& size)
{
    Module* m = findEffect("saveEffectPreset", busId, position);
    return m && m->savePreset(data, size);
}

bool GraphManager::saveEffectPresetEnd(int busId, int position)
{
    Module* m = findEffect("saveEffectPresetEnd", busId, position);
    return m && m->savePresetEnd();
}

bool GraphManager::loadEffectPreset(int busId, int position, unsigned char* data, int size)
{
    Module* m = findEffect("loadEffectPreset", busId, position);
    return m && m->loadPreset(data, size);
}

bool GraphManager::getEffectPresetPath(int busId, int position, int domain, bool create, std::string& path)
{
    Module* m = findEffect("getEffectPresetPath", busId, position);
    return m && m->getPresetPath(domain, create, path);
}

// On a miss name keeps its old content, so the return value has to be checked before it is used.
bool GraphManager::getEffectName(int busId, int position, std::string& name) const
{
    const Module* m = findEffect("getEffectName", busId, position);
    if (m)
        name = m->getName();
    return m != nullptr;
}

bool GraphManager::getEffectUniqueID(int busId, int position, OVPluginUniqueID& id) const
{
    const Module* m = findEffect("getEffectUniqueID", busId, position);
    if (m)
        id = m->getUniqueID();
    return m != nullptr;
}

bool GraphManager::listEffectParameters(int busId, int position, std::vector<ModuleParameter>& parameters)
{
    const Module* m = findEffect("listEffectParameters", busId, position);
    if (m)
        m->listParameters(parameters);
    return m != nullptr;
}

bool GraphManager::setEffectParameterValue(int busId, int position, unsigned int id, float value)
{
    Module* m = findEffect("setEffectParameterValue", busId, position);
    return m && m->setParameterValue(id, value);
}

bool GraphManager::getEffectParameterValue(int busId, int position, unsigned int id, float& value)
{
    Module* m = findEffect("getEffectParameterValue", busId, position);
    return m && m->getParameterValue(id, value);
}

// The gain is handed on as given, without a range check here. This setter and the bus accessors
// after it fail only when the bus is unknown, apart from the meter query at the end.
bool GraphManager::setBusPreGain(int busId, float gain)
{
    FXStrip* strip = findStrip(busId);
    if (!strip)
        return badBus("setBusPreGain", busId);
    strip->setPreGain(gain);
    return true;
}

// The output is written only on success; for an unknown bus gain keeps the caller's value.
bool GraphManager::getBusPreGain(int busId, float& gain) const
{
    const FXStrip* strip = findStrip(busId);
    if (!strip)
        return badBus("getBusPreGain", busId);
    gain = strip->getPreGain();
    return true;
}

bool GraphManager::setBusPostGain(int busId, float gain)
{
    FXStrip* strip = findStrip(busId);
    if (!strip)
        return badBus("setBusPostGain", busId);
    strip->setPostGain(gain);
    return true;
}

bool GraphManager::getBusPostGain(int busId, float& gain) const
{
    const FXStrip* strip = findStrip(busId);
    if (!strip)
        return badBus("getBusPostGain", busId);
    gain = strip->getPostGain();
    return true;
}

bool GraphManager::setBusPan(int busId, float pan)
{
    FXStrip* strip = findStrip(busId);
    if (!strip)
        return badBus("setBusPan", busId);
    strip->setPan(pan);
    return true;
}

bool GraphManager::getBusPan(int busId, float& pan) const
{
    const FXStrip* strip = findStrip(busId);
    if (!strip)
        return badBus("getBusPan", busId);
    pan = strip->getPan();
    return true;
}

bool GraphManager::setBusBypass(int busId, bool bypass)
{
    FXStrip* strip = findStrip(busId);
    if (!strip)
        return badBus("setBusBypass", busId);
    strip->setBypass(bypass);
    return true;
}

bool GraphManager::isBusBypassed(int busId, bool& bypassed)
{
    FXStrip* strip = findStrip(busId);
    if (!strip)
        return badBus("isBusBypassed", busId);
    bypassed = strip->isBypassed();
    return true;
}

// The bus is checked before the channel, so a call with both wrong reports the bus. An unknown bus
// sets the last error without a log line, while a bad channel is logged.
bool GraphManager::getBusAudioStat(int busId, int channel, bool& clip, float& max, float& hold, float& lastPeak)
{
    FXStrip* strip = findStrip(busId);
    if (!strip)
        return badBus("getBusAudioStat", busId, false);
    if (channel != 0 && channel != 1)
        return badChannel("getBusAudioStat", channel);
    return strip->getAudioStat(channel, clip, max, hold, lastPeak);
}

} // namespace orvane
