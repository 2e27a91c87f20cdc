/*
 * Hands a phase to a fixed set of threads and waits until the last reports back or the time bound
 * passes. runPhase() sets the pending count and flags each worker; entry() takes the flag and
 * calls completed(), whose last caller signals the thread in waitForWorkCompletion(). The
 * destructor tells the workers to die and waits for _live to reach zero, because they use the pool
 * until then.
 */
#include "BaselineWakePool.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/PlatformTools.h"

namespace orvane::bench {

class BaselineWakePool::Worker : public ThreadDetached {
public:
    explicit Worker(BaselineWakePool& pool) : ThreadDetached(true), _pool(pool) {}

    void request(uint32_t frames)
    {
        _wake.lock();
        _phase = true;
        _frames = frames;
        _wake.signal();
        _wake.unlock();
    }
    void die()
    {
        _wake.lock();
        _die = true;
        _wake.signal();
        _wake.unlock();
    }

    void* entry() override
    {
        for (;;) {
            _wake.lock();
            while (!_die && !_phase)
                _wake.wait();
            const bool die = _die;
            _phase = false;  // cleared before the report, under the lock
            _wake.unlock();
            if (die)
                break;
            _pool.completed();
        }
        // The last use of the pool: once _live is zero the destructor may finish, and _pool refers
        // to nothing.
        _pool._live.fetch_sub(1);
        return nullptr;
    }

private:
    BaselineWakePool& _pool;
    Condition _wake{"DSPWT"};
    bool _die = false;
    bool _phase = false;
    uint32_t _frames = 0;
};

BaselineWakePool::BaselineWakePool(uint32_t workers, uint32_t waitMs) : _waitMs(waitMs)
{
    for (uint32_t i = 0; i < workers; ++i) {
        auto* w = new Worker(*this);
        _live.fetch_add(1);
        if (w->run()) {
            _workers.push_back(w);
        } else {
            _live.fetch_sub(1);
            delete w;
        }
    }
}

BaselineWakePool::~BaselineWakePool()
{
    for (Worker* w : _workers)
        w->die();
    while (_live.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BaselineWakePool::runPhase(uint32_t frames)
{
    // Set before the first request, since a fast worker may count down while the loop still runs.
    _pendingWorkers.store(static_cast<int32_t>(_workers.size()));
    for (Worker* w : _workers)
        w->request(frames);
}

void BaselineWakePool::completed()
{
    if (_pendingWorkers.fetch_sub(1) - 1 == 0) {
        // The waiter checks the count under this lock, so the signal cannot fall between its check
        // and its wait.
        _completion.lock();
        _completion.signal();
        _completion.unlock();
    }
}

void BaselineWakePool::waitForWorkCompletion()
{
    _completion.lock();
    const double start = getTimeMilli();
    for (;;) {
        if (_pendingWorkers.load() == 0)
            break;
        const double elapsed = getTimeMilli() - start;
        if (elapsed >= _waitMs)
            break;
        // The cast truncates, so 0.4 ms left would become a wait of 0; at least 1 ms is asked for,
        // and the loop then checks count and time again.
        _completion.waitFor(std::max<uint32_t>(1, static_cast<uint32_t>(_waitMs - elapsed)));
    }
    _completion.unlock();
}

}  // namespace orvane::bench
