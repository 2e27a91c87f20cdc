/*
 * Setters record channel enables and names in _reWireChannels together with change flags, and the
 * render thread later passes the whole record to the IPC device. Indices are checked before the
 * graph lock is taken, so a bad index sets the engine's last error and changes nothing. The
 * changed word must be set with every write, because the hand-off looks at no other flag.
 */
#include "graph/GraphManager.h"

#include "OrvaneEngineManager.h"
#include "graph/GraphLock.h"
#include "modules/IPCDevice.h"

#include <cstring>

namespace orvane {

namespace {

bool channelInRange(unsigned channel)
{
    if (channel < ReWireChannels::kChannelsPerBus)
        return true;
    EngineManager::getInstance()->setLastError("Channel number out of range");
    return false;
}

bool busInRange(unsigned bus)
{
    if (bus < ReWireChannels::kNumBuses)
        return true;
    EngineManager::getInstance()->setLastError("Bus number out of range");
    return false;
}

// Bit k lives in word k / 32: bus 2, channel 5 gives k = 37, which is bit 5 of word 1.
void setBit(uint32_t* words, unsigned k, bool on)
{
    const uint32_t bit = 1u << (k % 32);
    if (on)
        words[k / 32] |= bit;
    else
        words[k / 32] &= ~bit;
}

} // namespace

// Copies at most 31 characters; the slot's last byte stays zero.
void GraphManager::copyName(char* slot, const std::string& name)
{
    const size_t length = std::min<size_t>(name.size(), ReWireChannels::kNameSize - 1);
    std::memcpy(slot, name.data(), length);
    slot[length] = '\0';
}

bool GraphManager::enableReWireChannel(unsigned int bus, unsigned int channel, bool enable)
{
    if (!channelInRange(channel) || !busInRange(bus))
        return false;
    GraphLock lock(*this);
    if (!lock.locked())
        return refuseWhileRendering("enableReWireChannel");
    setBit(_reWireChannels.channelEnabled, bus * ReWireChannels::kChannelsPerBus + channel, enable);
    _reWireChannels.changed = 1;
    return true;
}

bool GraphManager::nameReWireBus(unsigned int bus, const std::string& name)
{
    if (!busInRange(bus))
        return false;
    GraphLock lock(*this);
    if (!lock.locked())
        return refuseWhileRendering("nameReWireBus");
    copyName(_reWireChannels.busName[bus], name);
    // Renames accumulate until the hand-off: buses 0 and 3 renamed in between give the mask 9.
    _reWireChannels.busNameChanged |= 1u << bus;
    _reWireChannels.changed = 1;
    return true;
}

bool GraphManager::nameReWireChannel(unsigned int bus, unsigned int channel, const std::string& name)
{
    if (!channelInRange(channel) || !busInRange(bus))
        return false;
    GraphLock lock(*this);
    if (!lock.locked())
        return refuseWhileRendering("nameReWireChannel");
    const unsigned k = bus * ReWireChannels::kChannelsPerBus + channel;
    copyName(_reWireChannels.channelName[k], name);
    setBit(_reWireChannels.channelNameChanged, k, true);
    _reWireChannels.changed = 1;
    return true;
}

// Must run with the graph lock held, as runGraphStereo does. Without a device the flags stay set,
// so the changes wait for one. They are cleared only after the device has been given the record;
// channelEnabled is kept because it holds state, not changes.
void GraphManager::handOffReWireChannels()
{
    if (_ipcDevice == nullptr || _reWireChannels.changed == 0)
        return;
    _ipcDevice->setReWireChannelsInfo(&_reWireChannels);
    _reWireChannels.changed = 0;
    _reWireChannels.busNameChanged = 0;
    std::memset(_reWireChannels.channelNameChanged, 0, sizeof _reWireChannels.channelNameChanged);
}

} // namespace orvane
