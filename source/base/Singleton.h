#pragma once

#include <atomic>

// One lazily created process-wide instance of T, for classes that derive from
// Singleton<T>. The first getInstance() creates it; a use made while T's own
// constructor runs gets null. deleteInstance() deletes it and clears the slot,
// so the next use creates a new one; clearInstance() only forgets it (for an
// object that deletes itself). Creation and deletion happen on the host's
// thread before other threads can reach the instance; the pointer is atomic
// so that those threads read it safely.
namespace orvane {

template <class T>
class Singleton {
public:
    virtual ~Singleton() {}

    static T* getInstance()
    {
        T* instance = _instance.load(std::memory_order_acquire);
        if (instance == nullptr && !_invoked.load(std::memory_order_acquire)) {
            _invoked.store(true, std::memory_order_release);
            try {
                instance = new T();
            } catch (...) {
                _invoked.store(false, std::memory_order_release);
                throw;
            }
            _instance.store(instance, std::memory_order_release);
        }
        return instance;
    }

    // The instance if one exists; never creates it.
    static T* peekInstance() { return _instance.load(std::memory_order_acquire); }

    static void deleteInstance()
    {
        T* instance = _instance.load(std::memory_order_acquire);
        if (instance != nullptr)
            delete instance;
        clearInstance();
    }

    static void clearInstance()
    {
        _instance.store(nullptr, std::memory_order_release);
        _invoked.store(false, std::memory_order_release);
    }

private:
    static inline std::atomic<T*> _instance{nullptr};
    static inline std::atomic<bool> _invoked{false};
};

}  // namespace orvane

// Reachable unqualified as well, as the engine's classes name it.
using orvane::Singleton;
