#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

namespace orvane {

// A named, non-recursive pthread mutex. Failing calls return false and log one
// error line with the call, its error number and the name. When creation
// failed, every operation fails.
class Mutex {
public:
    explicit Mutex(const std::string& name);
    virtual ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    virtual bool isOk() const;
    virtual bool lock();
    virtual bool tryLock();  // false without a log line when busy
    virtual bool lockFor(uint32_t ms);  // false without a log line when still busy after ms
    virtual bool unlock();

    const std::string& getName() const { return _name; }

protected:
    // False, with an error line for the call, when the object it needs was
    // not created.
    bool usable(bool created, const char* call) const;
    // True when err is 0; otherwise logs "<call> failed with <err> for <name>".
    bool succeeded(const char* call, int err) const;

    std::string _name;
    bool _ok;
    pthread_mutex_t _mutex;
};

// A mutex with a condition variable. wait and waitFor need the lock held;
// signal and broadcast do not take it.
class Condition : public Mutex {
public:
    explicit Condition(const std::string& name);
    ~Condition() override;

    bool isOk() const override;  // both the mutex and the condition exist
    virtual bool wait();
    virtual bool waitFor(uint32_t ms);  // false without a log line on timeout
    virtual void signal();
    virtual void broadcast();

protected:
    bool _condOk;
    pthread_cond_t _cond;
};

// A counting semaphore with an optional maximum (0: none), on its own condition.
class Semaphore : public Condition {
public:
    Semaphore(const std::string& name, uint64_t initialCount, uint64_t maxCount);

    virtual bool semaWait();
    virtual bool tryWait();
    virtual bool waitTimeout(uint32_t ms);
    virtual bool post();  // false when the count is at a non-zero maximum

protected:
    bool enter(const char* operation);  // checks creation, then locks
    bool takeUnit();                    // lock held: takes one unit if there is one

    uint64_t _count;
    uint64_t _maxCount;
};

// Holds a mutex for a scope; unlocks only what it locked.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : _mutex(mutex), _locked(mutex.lock()) {}
    ~ScopedLock()
    {
        if (_locked)
            _mutex.unlock();
    }

    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    bool locked() const { return _locked; }

private:
    Mutex& _mutex;
    bool _locked;
};

// Base of the engine's own threads. Create with new; after a successful run
// the thread owns the object and deletes it once entry and onExit returned.
class ThreadDetached {
public:
    explicit ThreadDetached(bool realTime);
    virtual ~ThreadDetached() {}

    ThreadDetached(const ThreadDetached&) = delete;
    ThreadDetached& operator=(const ThreadDetached&) = delete;

    virtual void onExit() {}
    virtual void* entry() = 0;

    bool run();
    void setPriority(uint32_t percent) { _priority = percent; }
    uint32_t getPriority() const { return _priority; }
    pthread_t getId() const { return _thread; }

    // The start routine that run hands to pthread_create; its argument is
    // run's start latch, which carries the thread object.
    static void* Entry(void* start);

protected:
    uint32_t _priority;
    bool _realTime;
    pthread_t _thread;
};

}  // namespace orvane
