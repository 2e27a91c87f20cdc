/*
 * Implements the context for unit tests by storing what it is given: listener pointers, and copies
 * of pushed events that events() returns. One mutex guards these lists, so other threads may push
 * while a test reads. The overrides are const, which is why the lists and the mutex are mutable.
 */
#include "support/TestContext.h"

#include <algorithm>

namespace orvane::test {

namespace {
// Removes the first match only, so a listener added twice must be removed twice; false when it is
// not in the list.
template <class T>
bool eraseOne(std::vector<T*>& list, T* item)
{
    auto found = std::find(list.begin(), list.end(), item);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}
}  // namespace

TestContext::TestContext(int sampleRate, int bufferSize) : _dspInfo(std::make_unique<DSPInfo>(sampleRate, bufferSize))
{
}

void TestContext::addGUIIdleListener(GUIIdleListener* listener) const
{
    std::lock_guard<std::mutex> lock(_lock);
    _guiListeners.push_back(listener);
}

void TestContext::addNonGUIIdleListener(NonGUIIdleListener* listener) const
{
    std::lock_guard<std::mutex> lock(_lock);
    _nonGuiListeners.push_back(listener);
}

bool TestContext::removeGUIIdleListener(GUIIdleListener* listener) const
{
    std::lock_guard<std::mutex> lock(_lock);
    return eraseOne(_guiListeners, listener);
}

bool TestContext::removeNonGUIIdleListener(NonGUIIdleListener* listener) const
{
    std::lock_guard<std::mutex> lock(_lock);
    return eraseOne(_nonGuiListeners, listener);
}

void TestContext::pushEvent(EngineEventID, const EngineEventChunk* chunk) const
{
    std::lock_guard<std::mutex> lock(_lock);
    // A null chunk records nothing, and the event id is not kept.
    if (chunk != nullptr)
        _events.push_back(*chunk);
}

const DSPInfo* TestContext::resetDSPInfo(int sampleRate, int bufferSize)
{
    // The old object is moved aside, not destroyed, so pointers handed out by getDSPInfo stay
    // valid.
    _oldDSPInfos.push_back(std::move(_dspInfo));
    _dspInfo = std::make_unique<DSPInfo>(sampleRate, bufferSize);
    return _dspInfo.get();
}

std::vector<EngineEventChunk> TestContext::events() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _events;
}

}  // namespace orvane::test
