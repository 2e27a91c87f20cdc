/*
 * Passes the host's idle calls on to registered listeners through two generators. The GUI one asks
 * a timer first and drops calls for which no tick is due, while the other runs on each call under
 * a mutex. That second generator also notes in a thread-local pointer which of them is running a
 * pass, so calls from inside a listener skip the lock already held.
 */
#include "GUI/GUIIdle.h"

namespace orvane {

// ---- GUIIdleGenerator

GUIIdleGenerator::GUIIdleGenerator(double rate, TimerRectifier::Clock clock)
    : _timer(std::make_unique<TimerRectifier>(rate, clock))
{
}

GUIIdleGenerator::~GUIIdleGenerator()
{
    _listeners.clear();
}

void GUIIdleGenerator::fireGUIIdle()
{
    double elapsed = 0.0;
    // elapsed is in seconds and is used only when update reports a tick; listeners get
    // milliseconds, so 0.05 arrives as 50.
    if (!_timer->update(elapsed))
        return;
    const double elapsedMs = elapsed * 1000.0;
    _listeners.forEach([elapsedMs](GUIIdleListener* listener) { listener->guiIdle(elapsedMs); });
}

void GUIIdleGenerator::addGUIIdleListener(GUIIdleListener* listener)
{
    _listeners.add(listener);
}

bool GUIIdleGenerator::removeGUIIdleListener(GUIIdleListener* listener)
{
    return _listeners.remove(listener);
}

// ---- NonGUIIdleGenerator

namespace {

// The non-GUI-idle generator whose pass runs on this thread, if any.
thread_local const NonGUIIdleGenerator* t_firing = nullptr;

}  // namespace

NonGUIIdleGenerator::NonGUIIdleGenerator() : _mutex("NONGUIIdle")
{
}

NonGUIIdleGenerator::~NonGUIIdleGenerator()
{
    _listeners.clear();
}

bool NonGUIIdleGenerator::firingOnThisThread() const
{
    return t_firing == this;
}

void NonGUIIdleGenerator::fireNonGUIIdle()
{
    if (firingOnThisThread())
        return;  // a pass from inside a listener: the running pass covers it
    // Without the lock this pass is skipped altogether.
    if (!_mutex.lock())
        return;
    struct PassGuard {
        PassGuard(NonGUIIdleGenerator* generator, Mutex& mutex) : _previous(t_firing), _mutex(mutex)
        {
            t_firing = generator;
        }
        ~PassGuard()
        {
            // Restoring the earlier value instead of null lets one generator's pass run inside
            // another's. The destructor also does this when a listener throws.
            t_firing = _previous;
            _mutex.unlock();
        }
        const NonGUIIdleGenerator* _previous;
        Mutex& _mutex;
    } guard(this, _mutex);
    _listeners.forEach([](NonGUIIdleListener* listener) { listener->nonGUIIdle(); });
}

void NonGUIIdleGenerator::addNonGUIIdleListener(NonGUIIdleListener* listener)
{
    if (firingOnThisThread()) {
        _listeners.add(listener);
        return;
    }
    ScopedLock guard(_mutex);
    if (guard.locked())
        _listeners.add(listener);
}

bool NonGUIIdleGenerator::removeNonGUIIdleListener(NonGUIIdleListener* listener)
{
    if (firingOnThisThread())
        return _listeners.remove(listener);
    ScopedLock guard(_mutex);
    // False can also mean that the lock was not obtained, so it does not prove the listener was
    // absent.
    return guard.locked() && _listeners.remove(listener);
}

}  // namespace orvane
