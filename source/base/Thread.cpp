/*
 * Wraps pthread mutexes and conditions, builds a counting semaphore on them, and starts detached
 * threads that delete themselves. Each lock type records whether its pthread object was created,
 * and operations check that record before touching the object. The pthread results then pass
 * through one helper that logs failures, with busy and timeout results filtered out first. A
 * thread start is a handshake: run stores the id and releases the new thread, which takes its
 * object pointer and lets run return.
 */
#include "base/Thread.h"

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "base/ConsoleLoggerMacro.h"
#include "base/PlatformTools.h"
#include "platform/threads/Threads.h"

namespace orvane {

// ---- Mutex

Mutex::Mutex(const std::string& name) : _name(name), _ok(false), _mutex{}
{
    _ok = succeeded("pthread_mutex_init", platform::initMutex(&_mutex));
}

Mutex::~Mutex()
{
    // Only a mutex that was really initialised may be destroyed.
    if (_ok)
        pthread_mutex_destroy(&_mutex);
}

bool Mutex::usable(bool created, const char* call) const
{
    if (!created)
        ORV_LOG_E(call << " refused, not initialised, for " << _name);
    return created;
}

bool Mutex::succeeded(const char* call, int err) const
{
    if (err != 0)
        ORV_LOG_E(call << " failed with " << err << " for " << _name);
    return err == 0;
}

bool Mutex::isOk() const
{
    return _ok;
}

bool Mutex::lock()
{
    return usable(_ok, "pthread_mutex_lock") && succeeded("pthread_mutex_lock", pthread_mutex_lock(&_mutex));
}

bool Mutex::tryLock()
{
    if (!usable(_ok, "pthread_mutex_trylock"))
        return false;
    const int err = pthread_mutex_trylock(&_mutex);
    // The busy test comes first so that its short circuit skips succeeded, which would log this
    // ordinary outcome as an error.
    return err != EBUSY && succeeded("pthread_mutex_trylock", err);
}

bool Mutex::lockFor(uint32_t ms)
{
    if (!usable(_ok, "pthread_mutex_timedlock"))
        return false;
    const int err = platform::mutexLockRelative(&_mutex, ms);
    return err != ETIMEDOUT && succeeded("pthread_mutex_timedlock", err);
}

bool Mutex::unlock()
{
    return usable(_ok, "pthread_mutex_unlock") && succeeded("pthread_mutex_unlock", pthread_mutex_unlock(&_mutex));
}

// ---- Condition

Condition::Condition(const std::string& name) : Mutex(name), _condOk(false), _cond{}
{
    // The condition is created even when the mutex failed; separate flags let each destructor
    // release just its own part.
    _condOk = succeeded("pthread_cond_init", platform::initCondition(&_cond));
}

Condition::~Condition()
{
    if (_condOk)
        pthread_cond_destroy(&_cond);
}

bool Condition::isOk() const
{
    return _ok && _condOk;
}

bool Condition::wait()
{
    // pthread_cond_wait gives up the mutex while sleeping and holds it again on return. It may
    // wake without a signal, so callers have to test their own state again.
    return usable(isOk(), "pthread_cond_wait") && succeeded("pthread_cond_wait", pthread_cond_wait(&_cond, &_mutex));
}

bool Condition::waitFor(uint32_t ms)
{
    const char* call = "pthread_cond_timedwait_relative_np";
    if (!usable(isOk(), call))
        return false;
    const int err = platform::condWaitRelative(&_cond, &_mutex, ms);
    return err != ETIMEDOUT && succeeded(call, err);
}

void Condition::signal()
{
    // Checks the condition alone, not isOk, because signalling does not use the mutex.
    if (usable(_condOk, "pthread_cond_signal"))
        succeeded("pthread_cond_signal", pthread_cond_signal(&_cond));
}

void Condition::broadcast()
{
    if (usable(_condOk, "pthread_cond_broadcast"))
        succeeded("pthread_cond_broadcast", pthread_cond_broadcast(&_cond));
}

// ---- Semaphore
// Every operation works on _count only while holding the semaphore's lock; when
// the semaphore was not fully created or the lock cannot be taken, it fails.

Semaphore::Semaphore(const std::string& name, uint64_t initialCount, uint64_t maxCount)
    : Condition(name), _count(initialCount), _maxCount(maxCount)
{
}

// When this returns true the lock is held, and the caller must unlock on every path out.
bool Semaphore::enter(const char* operation)
{
    return usable(isOk(), operation) && lock();
}

bool Semaphore::takeUnit()
{
    if (_count == 0)
        return false;
    --_count;
    return true;
}

bool Semaphore::semaWait()
{
    if (!enter("Semaphore::semaWait"))
        return false;
    bool taken = takeUnit();
    // Waking does not guarantee a unit, since another thread may have taken it first, so the count
    // is tested after each wait. A failing wait ends the loop with nothing taken.
    while (!taken && wait())
        taken = takeUnit();
    unlock();
    return taken;
}

bool Semaphore::tryWait()
{
    if (!enter("Semaphore::tryWait"))
        return false;
    const bool taken = takeUnit();
    unlock();
    return taken;
}

bool Semaphore::waitTimeout(uint32_t ms)
{
    if (!enter("Semaphore::waitTimeout"))
        return false;
    const uint64_t start = static_cast<uint64_t>(getTimeMilli());
    bool taken = takeUnit();
    while (!taken) {
        const uint64_t now = static_cast<uint64_t>(getTimeMilli());
        // Each round waits only for what is left: with ms 50 and a wake-up after 20 ms that finds
        // no unit, the next wait is 30 ms. The test for now below start keeps the unsigned
        // subtraction from wrapping.
        if (now < start || now - start >= ms || !waitFor(static_cast<uint32_t>(ms - (now - start))))
            break;
        taken = takeUnit();
    }
    unlock();
    return taken;
}

bool Semaphore::post()
{
    if (!enter("Semaphore::post"))
        return false;
    // At a non-zero maximum the post is refused and nobody is woken; with maximum 0 the count is
    // not limited.
    const bool added = _maxCount == 0 || _count != _maxCount;
    if (added) {
        ++_count;
        signal();
    }
    unlock();
    return added;
}

// ---- ThreadDetached

namespace {

// Handed to the new thread. It lives on run's stack: the thread waits until run
// has stored the thread id, takes the object pointer, and tells run it is done
// with the latch; from then on run no longer touches the object or the latch.
struct StartLatch {
    ThreadDetached* thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool taken = false;
};

}  // namespace

ThreadDetached::ThreadDetached(bool realTime) : _priority(60), _realTime(realTime), _thread(0)
{
}

void* ThreadDetached::Entry(void* start)
{
    auto* latch = static_cast<StartLatch*>(start);
    ThreadDetached* self = nullptr;
    {
        std::unique_lock<std::mutex> guard(latch->mutex);
        // The predicate covers both orders: if run released the latch before this thread got here,
        // there is no wait at all.
        latch->changed.wait(guard, [latch] { return latch->released; });
        self = latch->thread;
        latch->taken = true;
        // Notifying while the mutex is still held matters, because run may return and destroy the
        // latch as soon as it can lock again.
        latch->changed.notify_all();
    }
    void* result = nullptr;
    try {
        result = self->entry();
    } catch (const std::exception& e) {
        ORV_LOG_E("ThreadDetached::Entry caught an exception: " << e.what());
    } catch (...) {
        ORV_LOG_E("ThreadDetached::Entry caught an unknown exception");
    }
    // Reached after a normal return and after a caught exception alike; in the latter case the
    // result stays null.
    self->onExit();
    delete self;
    return result;
}

bool ThreadDetached::run()
{
    // An object can be started once. After a failed start _thread is still 0, so the caller keeps
    // ownership and may try again.
    if (_thread != 0)
        return false;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        ORV_LOG_E("pthread_attr_init failed");
        return false;
    }
    int policy = SCHED_OTHER;
    if (_realTime) {
        policy = SCHED_RR;
        // Without explicit scheduling the new thread would inherit its creator's policy and the
        // settings in attr would be ignored.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
    } else if (pthread_attr_getschedpolicy(&attr, &policy) != 0) {
        ORV_LOG_E("pthread_attr_getschedpolicy failed");
        pthread_attr_destroy(&attr);
        return false;
    }
    const int maxPriority = sched_get_priority_max(policy);
    const int minPriority = sched_get_priority_min(policy);
    // Equal limits leave no priority to choose, and -1 means the limits could not be read; in both
    // cases the attribute's own priority stays.
    if (maxPriority != minPriority && maxPriority != -1 && minPriority != -1) {
        sched_param param{};
        if (pthread_attr_getschedparam(&attr, &param) != 0)
            ORV_LOG_E("pthread_attr_getschedparam failed");
        param.sched_priority = platform::priorityInRange(minPriority, maxPriority, _priority);
        if (pthread_attr_setschedparam(&attr, &param) != 0)
            ORV_LOG_E("pthread_attr_setschedparam failed");
    }
    // The thread is never joined, so starting it undetached would leak its resources; this failure
    // ends the start, unlike a failed priority setting.
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        ORV_LOG_E("pthread_attr_setdetachstate failed");
        pthread_attr_destroy(&attr);
        return false;
    }

    StartLatch latch;
    latch.thread = this;
    pthread_t id = 0;
    int err = pthread_create(&id, &attr, &ThreadDetached::Entry, &latch);
    pthread_attr_destroy(&attr);
    // No thread exists after the failed create, so the latch is unused and can serve the second
    // attempt, which asks for detachment only.
    if (err != 0 && _realTime && (err == EPERM || err == EINVAL)) {
        ORV_LOG_I("Real-time scheduling refused with " << err << ", starting the thread with default attributes");
        pthread_attr_init(&attr);
        err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (err == 0)
            err = pthread_create(&id, &attr, &ThreadDetached::Entry, &latch);
        pthread_attr_destroy(&attr);
    }
    if (err != 0) {
        ORV_LOG_E("pthread_create failed");
        return false;
    }
    // Stored before the release, so getId already gives the right value inside entry.
    _thread = id;
    std::unique_lock<std::mutex> guard(latch.mutex);
    latch.released = true;
    latch.changed.notify_all();
    // The latch lives on this stack, so run must stay until the thread has finished with it.
    // Afterwards the object may already be deleted, so no member may be used from here on.
    latch.changed.wait(guard, [&latch] { return latch.taken; });
    return true;
}

}  // namespace orvane
