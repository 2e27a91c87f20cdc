/*
 * Checks the locking classes and the self-deleting thread class against real threads. Creation
 * failures are injected through the platform layer, and ScopedLog captures what is logged
 * meanwhile. Timing tests compare getTimeMilli before and after a wait, with generous limits so
 * that a loaded machine doesn't fail them. The detached threads delete themselves, so they report
 * into a record or counter owned by the test, which has to wait for that report before its locals
 * go out of scope.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/PlatformTools.h"
#include "base/Thread.h"
#include "platform/threads/Threads.h"
#include "support/ScopedLog.h"

using namespace orvane;
using orvane::test::ScopedLog;

namespace {

// Runs fn on another thread and waits for it.
template <class Fn>
void onOtherThread(Fn fn)
{
    // The join makes writes done by fn visible to the caller, so captured locals need no lock.
    std::thread t(fn);
    t.join();
}

double msSince(double startMs)
{
    return getTimeMilli() - startMs;
}

}  // namespace

TEST(Mutex, TryLockOnABusyMutexFailsSilently)
{
    ScopedLog log;
    Mutex mutex("Busy");
    ASSERT_TRUE(mutex.isOk());
    ASSERT_TRUE(mutex.lock());
    // Starts as the opposite of the expected answer, so the check also fails if the other thread
    // never stores a result.
    bool result = true;
    // The attempt has to come from another thread: the owner trying its own mutex again would test
    // something else.
    onOtherThread([&] { result = mutex.tryLock(); });
    EXPECT_FALSE(result);
    EXPECT_TRUE(mutex.unlock());
    onOtherThread([&] {
        result = mutex.tryLock();
        mutex.unlock();
    });
    EXPECT_TRUE(result);
    // A busy mutex is a normal answer for tryLock, not an error, so neither attempt may leave an
    // error line.
    EXPECT_TRUE(log.messages('E').empty());
}

TEST(Mutex, FailedCreationMakesEveryOperationFail)
{
    ScopedLog log;
    // Arms one failure, which the next mutex creation uses up. It therefore stands directly before
    // the constructor it is meant for, with no other mutex created in between.
    platform::failNextInitForTesting(platform::InitKind::Mutex, EAGAIN);
    Mutex mutex("Broken");
    EXPECT_FALSE(mutex.isOk());
    EXPECT_TRUE(log.contains('E', "pthread_mutex_init failed with " + std::to_string(EAGAIN) + " for Broken"));
    EXPECT_FALSE(mutex.lock());
    EXPECT_FALSE(mutex.tryLock());
    EXPECT_FALSE(mutex.unlock());
    // The guard reports the failed lock through locked() instead of throwing, so a caller has to
    // ask before it relies on the protection.
    ScopedLock guard(mutex);
    EXPECT_FALSE(guard.locked());
}

TEST(Condition, FailedConditionCreationMakesWaitsFail)
{
    ScopedLog log;
    platform::failNextInitForTesting(platform::InitKind::Condition, ENOMEM);
    Condition cond("BrokenCond");
    EXPECT_FALSE(cond.isOk());
    EXPECT_TRUE(log.contains('E', "pthread_cond_init failed with " + std::to_string(ENOMEM) + " for BrokenCond"));
    // The injected failure hits the condition alone. Lock and unlock keep working while both kinds
    // of wait fail at once, and signal and broadcast must merely do no harm.
    ASSERT_TRUE(cond.lock());  // the mutex part works
    EXPECT_FALSE(cond.wait());
    EXPECT_FALSE(cond.waitFor(10));
    EXPECT_TRUE(cond.unlock());
    cond.signal();
    cond.broadcast();
}

TEST(Semaphore, FailedCreationMakesEveryOperationFail)
{
    ScopedLog log;
    // A semaphore needs a working condition too, so failing that one part is enough to make each
    // of its operations return false.
    platform::failNextInitForTesting(platform::InitKind::Condition, EAGAIN);
    Semaphore sema("BrokenSema", 1, 1);
    EXPECT_FALSE(sema.isOk());
    EXPECT_FALSE(sema.post());
    EXPECT_FALSE(sema.tryWait());
    EXPECT_FALSE(sema.waitTimeout(10));
    EXPECT_FALSE(sema.semaWait());
}

TEST(Condition, WaitForTimesOutWithoutALogLine)
{
    ScopedLog log;
    Condition cond("Timeout");
    // The caller has to hold the lock before waiting and holds it again afterwards, also after a
    // timeout, which is why the unlock below must succeed.
    ASSERT_TRUE(cond.lock());
    const double start = getTimeMilli();
    EXPECT_FALSE(cond.waitFor(120));
    const double waited = msSince(start);
    EXPECT_TRUE(cond.unlock());
    // Leaves 5 ms of tolerance below the requested 120. There is no upper bound, since a busy
    // machine may wake the thread much later.
    EXPECT_GE(waited, 115.0);
    EXPECT_TRUE(log.messages('E').empty());
}

TEST(Condition, SignalWakesAWaiter)
{
    Condition cond("Wake");
    bool flag = false;
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cond.lock();
        flag = true;
        cond.signal();
        cond.unlock();
    });
    ASSERT_TRUE(cond.lock());
    bool woken = true;
    // A signal isn't remembered, so the flag decides. If the waker got the lock first, flag is
    // already true and no wait happens; a wake-up without the flag waits again. After 30 seconds
    // without a signal, woken turns false and ends the loop instead of hanging the test.
    while (!flag && woken)
        woken = cond.waitFor(30000);
    cond.unlock();
    waker.join();
    EXPECT_TRUE(flag);
    EXPECT_TRUE(woken);
}

struct SemaphoreStep {
    const char* op;
    bool expected;
};

TEST(Semaphore, CountAndMaximumTable)
{
    struct Case {
        uint64_t initial, maximum;
        std::vector<SemaphoreStep> steps;
    };
    // A maximum of 0 means no ceiling: the second row posts three times and takes three units
    // before a try fails. With a maximum of 1, the first row goes from 0 to 1, refuses the second
    // post, drops to 0, refuses the second try and then accepts a post again. The third row starts
    // full, so its first post fails.
    const std::vector<Case> cases = {
        {0, 1, {{"post", true}, {"post", false}, {"try", true}, {"try", false}, {"post", true}}},
        {0, 0, {{"post", true}, {"post", true}, {"post", true}, {"try", true}, {"try", true}, {"try", true}, {"try", false}}},
        {2, 2, {{"post", false}, {"try", true}, {"post", true}, {"post", false}}},
        {0, 3, {{"try", false}, {"post", true}, {"post", true}, {"post", true}, {"post", false}}},
    };
    for (const auto& c : cases) {
        Semaphore sema("Table", c.initial, c.maximum);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const bool got = std::string(c.steps[i].op) == "post" ? sema.post() : sema.tryWait();
            EXPECT_EQ(got, c.steps[i].expected) << "initial " << c.initial << " max " << c.maximum << " step " << i;
        }
    }
}

TEST(Semaphore, WaitTimeoutTakesAnAvailableUnitAtOnce)
{
    Semaphore sema("Ready", 0, 1);
    ASSERT_TRUE(sema.post());
    const double start = getTimeMilli();
    EXPECT_TRUE(sema.waitTimeout(10000));
    // Far below the 10 second timeout: the unit was posted beforehand, so the wait has no reason
    // to sleep.
    EXPECT_LT(msSince(start), 5000.0);
}

TEST(Semaphore, WaitTimeoutIgnoresWakeUpsWithoutAUnit)
{
    Semaphore sema("Spurious", 0, 1);
    std::atomic<bool> done{false};
    std::thread noise([&] {
        // Wakes the waiter about every 5 ms without posting. A waitTimeout that took a wake-up for
        // a unit would return true, and one that gave up at the first wake-up would return long
        // before 150 ms.
        while (!done) {
            sema.lock();
            sema.broadcast();
            sema.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const double start = getTimeMilli();
    EXPECT_FALSE(sema.waitTimeout(150));
    const double waited = msSince(start);
    // Set before the join, since the noise loop ends only when it sees the flag.
    done = true;
    noise.join();
    EXPECT_GE(waited, 145.0);
}

TEST(Semaphore, PostFromAnotherThreadWakesSemaWait)
{
    Semaphore sema("Handshake", 0, 1);
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sema.post();
    });
    EXPECT_TRUE(sema.semaWait());
    poster.join();
    // The wait consumed the single posted unit, so nothing is left to take.
    EXPECT_FALSE(sema.tryWait());
}

TEST(ThreadPriority, PercentOfThePolicyRange)
{
    struct Case {
        int min, max;
        uint32_t percent;
        int expected;
    };
    // The percentage is applied to the width of the range and the result rounded down: 65% of
    // 10..20 is 16.5 and gives 16, and 60% of 1..99 is 1 + 58.8 = 59.8 and gives 59. The ends are
    // reached exactly at 0 and 100.
    const Case cases[] = {
        {10, 20, 60, 16}, {10, 20, 65, 16}, {10, 20, 100, 20}, {10, 20, 0, 10}, {1, 99, 60, 59}, {1, 99, 100, 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::priorityInRange(c.min, c.max, c.percent), c.expected)
            << c.min << ".." << c.max << " at " << c.percent << "%";
}

namespace {

// Reports what happened to it to a record that outlives it.
struct ThreadRecord {
    std::mutex mutex;
    std::condition_variable changed;
    bool gone = false;
    std::thread::id entryThread, exitThread, destructorThread;
    int policy = -1;
    int priority = -1;
    // True lets entry return straight away. A test that needs the thread to stay alive sets it to
    // false before run and to true later, under the mutex and with a notify.
    bool releaseEntry = true;
};

// Writes down which thread runs entry, onExit and the destructor, and which scheduling the thread
// really got. The object deletes itself after running, so all results go to the record, never to
// its own members.
class RecordingThread : public ThreadDetached {
public:
    RecordingThread(ThreadRecord& record, bool realTime) : ThreadDetached(realTime), _record(record) {}
    ~RecordingThread() override
    {
        std::lock_guard<std::mutex> guard(_record.mutex);
        // The last step in the thread's life that the tests can observe. Setting gone under the
        // mutex also publishes the fields written earlier by entry and onExit.
        _record.destructorThread = std::this_thread::get_id();
        _record.gone = true;
        _record.changed.notify_all();
    }
    void* entry() override
    {
        std::unique_lock<std::mutex> guard(_record.mutex);
        _record.entryThread = std::this_thread::get_id();
        sched_param param{};
        pthread_getschedparam(pthread_self(), &_record.policy, &param);
        _record.priority = param.sched_priority;
        // The wait releases the mutex, so the test can set releaseEntry while this thread is
        // parked here.
        _record.changed.wait(guard, [this] { return _record.releaseEntry; });
        return nullptr;
    }
    void onExit() override
    {
        std::lock_guard<std::mutex> guard(_record.mutex);
        _record.exitThread = std::this_thread::get_id();
    }

private:
    ThreadRecord& _record;
};

bool waitGone(ThreadRecord& record)
{
    std::unique_lock<std::mutex> guard(record.mutex);
    // Returns false after 30 seconds, so a thread that never deletes itself fails the test instead
    // of blocking it.
    return record.changed.wait_for(guard, std::chrono::seconds(30), [&] { return record.gone; });
}

}  // namespace

TEST(ThreadDetached, DeletesItselfOnItsOwnThreadAfterOnExit)
{
    ThreadRecord record;
    // Created with new and never deleted here: once run succeeds the thread owns itself, and the
    // pointer may dangle at any moment.
    auto* thread = new RecordingThread(record, false);
    EXPECT_EQ(thread->getPriority(), 60u);
    EXPECT_EQ(thread->getId(), pthread_t(0));
    ASSERT_TRUE(thread->run());
    ASSERT_TRUE(waitGone(record));
    EXPECT_NE(record.entryThread, std::this_thread::get_id());
    EXPECT_EQ(record.exitThread, record.entryThread);
    EXPECT_EQ(record.destructorThread, record.entryThread);
}

TEST(ThreadDetached, SecondRunOfARunningThreadFails)
{
    ThreadRecord record;
    // Keeps the thread parked in entry. Without it the object could be gone before getId and the
    // second run are called on it.
    record.releaseEntry = false;
    auto* thread = new RecordingThread(record, false);
    ASSERT_TRUE(thread->run());
    EXPECT_NE(thread->getId(), pthread_t(0));
    EXPECT_FALSE(thread->run());
    {
        std::lock_guard<std::mutex> guard(record.mutex);
        record.releaseEntry = true;
        record.changed.notify_all();
    }
    EXPECT_TRUE(waitGone(record));
}

TEST(ThreadDetached, RealTimeThreadStartsWithOrWithoutThePrivilege)
{
    ScopedLog log;
    ThreadRecord record;
    auto* thread = new RecordingThread(record, true);
    thread->setPriority(80);
    ASSERT_TRUE(thread->run());
    EXPECT_TRUE(waitGone(record));
    EXPECT_FALSE(log.contains('E', "pthread_create failed"));
    // Whether the process may use real-time scheduling depends on the machine, so both outcomes
    // pass. When granted, the priority must be 80% of the range; when refused, the thread must
    // still run under the default policy and the refusal be logged as information.
    if (record.policy == SCHED_RR) {
        EXPECT_EQ(record.priority,
                  platform::priorityInRange(sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR), 80));
    } else {
        EXPECT_EQ(record.policy, SCHED_OTHER);
        EXPECT_TRUE(log.contains('I', "Real-time scheduling refused with "));
    }
}

TEST(ThreadDetached, PlainThreadKeepsTheDefaultPolicy)
{
    ThreadRecord record;
    auto* thread = new RecordingThread(record, false);
    ASSERT_TRUE(thread->run());
    ASSERT_TRUE(waitGone(record));
    EXPECT_EQ(record.policy, SCHED_OTHER);
}

namespace {

class QuickThread : public ThreadDetached {
public:
    explicit QuickThread(std::atomic<int>& finished) : ThreadDetached(false), _finished(finished) {}
    // Counts in the destructor, so reaching the total proves that the objects were deleted and not
    // just that their bodies ended.
    ~QuickThread() override { _finished.fetch_add(1); }
    void* entry() override { return nullptr; }

private:
    std::atomic<int>& _finished;
};

}  // namespace

// Threads whose body returns at once must not be touched by run after they
// started (run under the sanitizers to see it).
TEST(ThreadConcurrency, SelfDeletingThreadsThatEndAtOnce)
{
    constexpr int kThreads = 300;
    std::atomic<int> finished{0};
    for (int i = 0; i < kThreads; ++i) {
        auto* thread = new QuickThread(finished);
        ASSERT_TRUE(thread->run());
    }
    const double start = getTimeMilli();
    // Polls because detached threads can't be joined. The counter has to outlive them, and the 30
    // second limit ends the wait if some never finish.
    while (finished.load() < kThreads && msSince(start) < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(finished.load(), kThreads);
}

TEST(SemaphoreConcurrency, ProducersAndConsumersBalance)
{
    // Without a ceiling no post can be refused, so four producers make exactly 8000 units and four
    // consumers ask for 8000. A lost unit shows as a timed-out wait and a lower count, a surplus
    // one in the final tryWait.
    Semaphore sema("Balance", 0, 0);
    constexpr int kPerThread = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kPerThread; ++n)
                sema.post();
        });
        threads.emplace_back([&] {
            for (int n = 0; n < kPerThread; ++n)
                if (sema.waitTimeout(30000))
                    taken.fetch_add(1);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(taken.load(), 4 * kPerThread);
    EXPECT_FALSE(sema.tryWait());
}
