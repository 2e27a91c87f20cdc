#pragma once

#include <memory>

#include "GUI/IdleListenerList.h"
#include "base/Thread.h"
#include "base/TimerRectifier.h"
#include "context/Context.h"

namespace orvane {

// Fans the rate-limited GUI-idle tick out to its listeners. Host's thread only;
// no lock. A listener may remove itself (or another) from inside guiIdle.
class GUIIdleGenerator {
public:
    explicit GUIIdleGenerator(double rate, TimerRectifier::Clock clock = &TimerRectifier::secondsNow);
    virtual ~GUIIdleGenerator();

    GUIIdleGenerator(const GUIIdleGenerator&) = delete;
    GUIIdleGenerator& operator=(const GUIIdleGenerator&) = delete;

    void fireGUIIdle();
    void addGUIIdleListener(GUIIdleListener* listener);
    bool removeGUIIdleListener(GUIIdleListener* listener);

private:
    IdleListenerList<GUIIdleListener> _listeners;
    std::unique_ptr<TimerRectifier> _timer;
};

// Fans the non-GUI-idle tick out on every call, holding the "NONGUIIdle" lock
// for the whole pass, so a removal from another thread waits for the pass to
// end. A listener may remove itself (or another) from inside nonGUIIdle: the
// pass's own thread already holds the lock and changes the list directly.
class NonGUIIdleGenerator {
public:
    NonGUIIdleGenerator();
    virtual ~NonGUIIdleGenerator();

    NonGUIIdleGenerator(const NonGUIIdleGenerator&) = delete;
    NonGUIIdleGenerator& operator=(const NonGUIIdleGenerator&) = delete;

    void fireNonGUIIdle();
    void addNonGUIIdleListener(NonGUIIdleListener* listener);
    bool removeNonGUIIdleListener(NonGUIIdleListener* listener);

private:
    bool firingOnThisThread() const;

    IdleListenerList<NonGUIIdleListener> _listeners;
    Mutex _mutex;
};

}  // namespace orvane
