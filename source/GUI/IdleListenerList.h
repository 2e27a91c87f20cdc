#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvane {

// Ordered listener list of an idle generator that stays valid while a pass runs:
// a listener removed during a pass (itself or another) is blanked and skipped,
// and the blanks are dropped when the outermost pass ends. Listeners added
// during a pass are called from the next pass on. Not locked: the owner decides.
template <class Listener>
class IdleListenerList {
public:
    void add(Listener* listener)
    {
        if (listener != nullptr)
            _listeners.push_back(listener);
    }

    // Removes the first occurrence; false for null or an absent listener.
    bool remove(Listener* listener)
    {
        if (listener == nullptr)
            return false;
        auto it = std::find(_listeners.begin(), _listeners.end(), listener);
        if (it == _listeners.end())
            return false;
        if (_depth > 0) {
            *it = nullptr;
            _blanks = true;
        } else {
            _listeners.erase(it);
        }
        return true;
    }

    void clear() { _listeners.clear(); }

    size_t size() const { return static_cast<size_t>(std::count_if(_listeners.begin(), _listeners.end(),
                                                                     [](Listener* l) { return l != nullptr; })); }

    // Calls call(listener) on every listener in order.
    template <class Call>
    void forEach(Call&& call)
    {
        PassScope scope(*this);
        const size_t count = _listeners.size();
        for (size_t i = 0; i < count; ++i)
            if (Listener* listener = _listeners[i])
                call(listener);
    }

private:
    struct PassScope {
        explicit PassScope(IdleListenerList& list) : _list(list) { ++_list._depth; }
        ~PassScope()
        {
            if (--_list._depth == 0 && _list._blanks) {
                auto& v = _list._listeners;
                v.erase(std::remove(v.begin(), v.end(), nullptr), v.end());
                _list._blanks = false;
            }
        }
        IdleListenerList& _list;
    };

    std::vector<Listener*> _listeners;
    int _depth = 0;
    bool _blanks = false;
};

}  // namespace orvane
