#pragma once

#include <map>
#include <string>

#include "base/Thread.h"

namespace orvane {

// Listeners, each held once with the id it registered under, behind a named
// lock. Calls go out in ascending pointer order with the lock held, so a
// listener must not register or unregister with the same map from inside one.
template <class Listener>
class ListenerMap {
public:
    explicit ListenerMap(const std::string& lockName) : _lock(lockName) {}

    // A null listener is ignored; a registered one gets the new id.
    void add(Listener* listener, int id)
    {
        ScopedLock lock(_lock);
        if (listener != nullptr)
            _listeners[listener] = id;
    }

    // False for null or for a listener that was not registered.
    bool remove(Listener* listener)
    {
        ScopedLock lock(_lock);
        return listener != nullptr && _listeners.erase(listener) > 0;
    }

    // Forgets every listener without telling it.
    void clear()
    {
        ScopedLock lock(_lock);
        _listeners.clear();
    }

    // call(listener, id) for each listener.
    template <class Call>
    void forEach(Call&& call)
    {
        ScopedLock lock(_lock);
        for (const auto& [listener, id] : _listeners)
            call(listener, id);
    }

private:
    std::map<Listener*, int> _listeners;
    Mutex _lock;
};

}  // namespace orvane
