/*
 * Tests how a list of observer pointers behaves when it calls each of them in a pass, above all
 * when it changes meanwhile. A pass works on the observers registered when it began, so changes
 * made during it show in the next one. Passes exclude each other across threads, while registering
 * doesn't wait for a running pass. The recording observers append to a log whose order is
 * compared, and the threaded tests use atomic flags to force the interleaving they need, so a
 * broken locking rule can appear as a hang instead of a failed check.
 */
#include <Core/EventHandlerList.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pellix::Core::EventHandlerList;

class Observer {
public:
    virtual ~Observer() = default;
    virtual void OnEvent(int value) = 0;
};

// Records calls into a shared log and runs an optional action inside its callback.
class RecordingObserver : public Observer {
public:
    // Keeps a reference to the log, which must therefore outlive the observer.
    RecordingObserver(std::string name, std::vector<std::string>& log)
        : m_name(std::move(name))
        , m_log(log)
    {
    }

    void OnEvent(int value) override
    {
        // Logs before running the action, so an outer call precedes the entries of a nested pass
        // and a throwing observer still leaves its entry.
        m_log.push_back(m_name + ":" + std::to_string(value));
        if (action) {
            action();
        }
    }

    // May be empty, in which case the callback just logs. Tests set it or clear it between passes.
    std::function<void()> action;

private:
    std::string m_name;
    // Has no lock of its own: appends are kept apart by the exclusion between passes, and tests
    // read the log after joining their threads.
    std::vector<std::string>& m_log;
};

// Exposes the list's lock so that tests can hold it from another thread.
class TestList : public EventHandlerList<Observer> {
public:
    void Notify(int value)
    {
        // Runs a single pass on the calling thread; an exception from an observer reaches the
        // caller of Notify.
        PerformForEachEventHandler([value](Observer* observer) { observer->OnEvent(value); });
    }

    std::recursive_mutex& HandlersMutex() { return m_handlersMutex; }
};

class EventHandlerListTest : public testing::Test {
protected:
    // Declared first, so it's constructed before the observers that refer to it and destroyed
    // after them.
    std::vector<std::string> log;
    TestList list;
    RecordingObserver first{"first", log};
    RecordingObserver second{"second", log};
    RecordingObserver third{"third", log};
};

TEST_F(EventHandlerListTest, CallsObserversInRegistrationOrderOncePerPass)
{
    list.RegisterEventHandler(&first);
    list.RegisterEventHandler(&second);
    list.RegisterEventHandler(&third);
    list.RegisterEventHandler(&second); // duplicate: no second entry

    list.Notify(1);
    list.UnregisterEventHandler(&second);
    list.UnregisterEventHandler(&second); // not registered any more: no change
    list.Notify(2);

    // second keeps its original place between first and third, though it was registered again
    // after third.
    EXPECT_EQ(log, (std::vector<std::string>{"first:1", "second:1", "third:1", "first:2", "third:2"}));
}

TEST_F(EventHandlerListTest, NullIsIgnoredWithoutTakingTheLock)
{
    list.RegisterEventHandler(&first);
    std::atomic<bool> locked{false};
    std::atomic<bool> done{false};
    // The lock must be held by another thread: the mutex is recursive, so this thread could lock
    // it twice and the test would prove nothing.
    std::thread holder([&] {
        const std::lock_guard<std::recursive_mutex> lock(list.HandlersMutex());
        locked = true;
        while (!done) {
            std::this_thread::yield();
        }
    });
    // Waits until the lock is really held; otherwise the null calls might run before it is taken.
    while (!locked) {
        std::this_thread::yield();
    }
    // Would deadlock if either call locked the list.
    list.RegisterEventHandler(nullptr);
    list.UnregisterEventHandler(nullptr);
    done = true;
    holder.join();

    list.Notify(1);
    EXPECT_EQ(log, (std::vector<std::string>{"first:1"}));
}

TEST_F(EventHandlerListTest, ObserverUnregisteredDuringPassIsStillCalledInThatPass)
{
    list.RegisterEventHandler(&first);
    list.RegisterEventHandler(&second);
    list.RegisterEventHandler(&third);
    // third is called although it has been unregistered by then. An observer removed during a pass
    // must therefore stay alive until that pass ends.
    first.action = [this] { list.UnregisterEventHandler(&third); };

    list.Notify(1);
    first.action = nullptr;
    list.Notify(2);

    EXPECT_EQ(log, (std::vector<std::string>{"first:1", "second:1", "third:1", "first:2", "second:2"}));
}

TEST_F(EventHandlerListTest, ObserverRegisteredDuringPassIsFirstCalledInTheNextPass)
{
    list.RegisterEventHandler(&first);
    first.action = [this] { list.RegisterEventHandler(&second); };

    list.Notify(1);
    first.action = nullptr;
    list.Notify(2);

    EXPECT_EQ(log, (std::vector<std::string>{"first:1", "first:2", "second:2"}));
}

TEST_F(EventHandlerListTest, ObserverMayUnregisterItselfAndStartNestedPass)
{
    list.RegisterEventHandler(&first);
    list.RegisterEventHandler(&second);
    bool nested = false;
    // first logs 1, removes itself and starts a pass that sees second alone, giving second:10. The
    // outer pass then goes on with its own set and gives second:1. The flag limits the nesting to
    // one level even if the removal had no effect.
    first.action = [&] {
        if (!nested) {
            nested = true;
            list.UnregisterEventHandler(&first);
            list.Notify(10); // same thread: both locks are recursive
        }
    };

    list.Notify(1);

    EXPECT_EQ(log, (std::vector<std::string>{"first:1", "second:10", "second:1"}));
}

TEST_F(EventHandlerListTest, ThrowingObserverEndsPassAndReleasesThePass)
{
    list.RegisterEventHandler(&first);
    list.RegisterEventHandler(&second);
    list.RegisterEventHandler(&third);
    second.action = [] { throw std::runtime_error("observer failed"); };

    EXPECT_THROW(list.Notify(1), std::runtime_error);
    // third is missing because the pass stops at the exception instead of going on with the
    // remaining observers.
    EXPECT_EQ(log, (std::vector<std::string>{"first:1", "second:1"}));

    second.action = nullptr;
    // A pass on another thread would block forever if the failed pass still held its lock.
    std::thread other([this] { list.Notify(2); });
    other.join();
    EXPECT_EQ(log, (std::vector<std::string>{"first:1", "second:1", "first:2", "second:2", "third:2"}));
}

TEST_F(EventHandlerListTest, RegistrationDoesNotWaitForRunningPass)
{
    std::atomic<bool> inPass{false};
    std::atomic<bool> registered{false};
    // Keeps the pass open until the main thread has made its changes. If registering waited for
    // the pass, neither side could go on.
    first.action = [&] {
        inPass = true;
        while (!registered) { // released only by a registration made while this pass runs
            std::this_thread::yield();
        }
    };
    list.RegisterEventHandler(&first);
    std::thread notifier([this] { list.Notify(1); });
    while (!inPass) {
        std::this_thread::yield();
    }
    list.RegisterEventHandler(&second);
    list.UnregisterEventHandler(&second);
    list.RegisterEventHandler(&third);
    registered = true;
    notifier.join();

    // third was registered while the pass ran and no pass followed, so it has no entry.
    EXPECT_EQ(log, (std::vector<std::string>{"first:1"}));
}

// Counts how many threads are inside its callback at once.
class ConcurrencyProbe : public Observer {
public:
    void OnEvent(int) override
    {
        // fetch_add returns the count before the addition, so a nonzero result means that another
        // thread is inside this probe's callback.
        if (m_inside.fetch_add(1) != 0) {
            overlapped = true;
        }
        // Stretches the callback so that a second pass, if one could run, would be likely to
        // overlap it.
        for (int i = 0; i < 50; ++i) {
            std::this_thread::yield();
        }
        m_inside.fetch_sub(1);
        ++calls;
    }

    std::atomic<bool> overlapped{false};
    std::atomic<int> calls{0};

private:
    std::atomic<int> m_inside{0};
};

TEST(EventHandlerListConcurrencyTest, PassesOnTwoThreadsNeverInterleave)
{
    TestList list;
    ConcurrencyProbe a;
    ConcurrencyProbe b;
    list.RegisterEventHandler(&a);
    list.RegisterEventHandler(&b);
    // The probes see each other's passes too: one pass calls a then b, and no other pass may run
    // a or b in between.
    constexpr int passes = 200;
    auto run = [&list] {
        for (int i = 0; i < passes; ++i) {
            list.Notify(i);
        }
    };
    std::thread t1(run);
    std::thread t2(run);
    t1.join();
    t2.join();

    EXPECT_FALSE(a.overlapped);
    EXPECT_FALSE(b.overlapped);
    // Two threads with 200 passes each call a probe 400 times, so no pass was lost while waiting.
    EXPECT_EQ(a.calls, 2 * passes);
    EXPECT_EQ(b.calls, 2 * passes);
}

TEST(EventHandlerListConcurrencyTest, WaitForRunningPassReturnsOnlyAfterPassOnOtherThread)
{
    TestList list;
    std::vector<std::string> log;
    RecordingObserver observer("observer", log);
    std::atomic<bool> inPass{false};
    std::atomic<bool> waiterStarted{false};
    std::atomic<bool> waiterReturned{false};
    std::atomic<bool> returnedEarly{false};
    // Runs inside the pass and holds it open until the waiter is about to wait.
    observer.action = [&] {
        inPass = true;
        while (!waiterStarted) {
            std::this_thread::yield();
        }
        // waiterStarted is set just before the wait begins, so these yields give a wait that
        // wrongly returns at once the time to set waiterReturned.
        for (int i = 0; i < 1000; ++i) {
            std::this_thread::yield();
        }
        returnedEarly = waiterReturned.load();
        // A pass may wait for itself without blocking.
        list.WaitForRunningPass();
    };
    list.RegisterEventHandler(&observer);
    std::thread notifier([&] { list.Notify(1); });
    // The waiter may start only once the pass runs; with no pass to wait for it would return at
    // once and look early.
    while (!inPass) {
        std::this_thread::yield();
    }
    std::thread waiter([&] {
        waiterStarted = true;
        list.WaitForRunningPass();
        waiterReturned = true;
    });
    notifier.join();
    waiter.join();

    EXPECT_FALSE(returnedEarly);
    EXPECT_TRUE(waiterReturned);
}

} // namespace
