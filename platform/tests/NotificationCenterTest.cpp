/*
 * Exercises registration, posting, filtering and removal on the default notification center, with
 * a fresh operation queue for each test. An observer registered without a queue runs inside the
 * post call on the posting thread; one registered with a queue runs later as an operation of that
 * queue. The center is shared by the tests, so each one removes the observers it adds. Handlers
 * capture test locals by reference, which makes it necessary to remove the observer or drain the
 * queue before those locals go out of scope.
 */
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using KorosPlatformTests::Latch;
using KorosPlatformTests::PlatformTest;
using KorosPlatformTests::WaitFor;

namespace {

class NotificationCenterTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        m_name = NSString::stringWithUTF8String("TestNotification");
        // adopt takes over the reference that alloc/init returned; retaining here as well would
        // leave one reference too many.
        m_queue = NSRef<NSOperationQueue>::adopt(NSOperationQueue::alloc()->init());
    }

    void TearDown() override
    {
        // Draining comes first so that no operation is still running while the fixture's members
        // and then the base fixture are torn down.
        m_queue->waitUntilAllOperationsAreFinished();
        m_queue = nullptr;
        m_name = nullptr;
        PlatformTest::TearDown();
    }

    NSNotificationCenter* center() { return NSNotificationCenter::defaultCenter(); }

    NSRef<NSString> m_name;
    NSRef<NSOperationQueue> m_queue;
};

TEST_F(NotificationCenterTest, HandlerRunsAsAnOperationOfItsQueue)
{
    auto sender = NSString::stringWithUTF8String("sender");
    // The handler runs on a thread of the queue, so what it reports back goes through atomics.
    std::atomic<NSOperationQueue*> runningOn{nullptr};
    std::atomic<NSObject*> received{nullptr};
    Latch ran;
    NSObject* token = center()->addObserverForName(m_name, nullptr, m_queue, [&](NSNotification* notification) {
        runningOn = NSOperationQueue::currentQueue();
        received = notification->object();
        ran.open();
    });
    center()->postNotificationName(m_name, sender);
    ASSERT_TRUE(ran.wait());
    EXPECT_EQ(runningOn.load(), m_queue.get());
    EXPECT_EQ(received.load(), sender.get());
    // The handler may still be returning from ran.open() when the wait ends. Removal waits for a
    // running handler, so the captured locals outlive it.
    center()->removeObserver(token);
}

TEST_F(NotificationCenterTest, WithoutAQueueTheHandlerRunsOnThePostingThread)
{
    // A plain variable is enough because join() orders the handler's write before the read below.
    std::thread::id handlerThread;
    NSObject* token = center()->addObserverForName(m_name, nullptr, nullptr,
                                                   [&](NSNotification*) { handlerThread = std::this_thread::get_id(); });
    std::thread poster([&] { center()->postNotificationName(m_name, nullptr); });
    // The id has to be read before join(), since a joined thread object no longer reports the id
    // of its thread.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(handlerThread, posterId);
    center()->removeObserver(token);
}

// Each handler runs or is queued before the next registered one is taken: the queued handler starts only
// after the posting-thread handler registered before it returned.
TEST_F(NotificationCenterTest, HandlersAreTakenInRegistrationOrder)
{
    std::mutex mutex;
    std::vector<std::string> calls;
    auto recorder = [&](const char* name) {
        // name is captured by value because the parameter is gone by the time the returned handler
        // runs; the mutex and the list belong to the test and outlive it.
        return [&, name](NSNotification*) {
            std::lock_guard lock(mutex);
            calls.push_back(name);
        };
    };
    // A braced initializer list is evaluated from left to right, which fixes the registration
    // order.
    const std::vector<NSObject*> tokens{center()->addObserverForName(m_name, nullptr, nullptr, recorder("first")),
                                        center()->addObserverForName(m_name, nullptr, m_queue, recorder("queued")),
                                        center()->addObserverForName(m_name, nullptr, nullptr, recorder("last"))};
    center()->postNotificationName(m_name, nullptr);
    // Once the queue is drained no handler is running, so calls can be read without the mutex.
    m_queue->waitUntilAllOperationsAreFinished();
    ASSERT_EQ(calls.size(), 3u);
    // Only the first position is fixed. The queued handler and the last one run on different
    // threads, so either may record before the other, and the checks below count them without
    // looking at their position.
    EXPECT_EQ(calls[0], "first");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "queued"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "last"), 1);
    for (NSObject* token : tokens) {
        center()->removeObserver(token);
    }
}

TEST_F(NotificationCenterTest, SenderAndNameFiltersSelectHandlers)
{
    auto wanted = NSString::stringWithUTF8String("wanted");
    auto other = NSString::stringWithUTF8String("other");
    auto otherName = NSString::stringWithUTF8String("OtherNotification");
    // Plain counters suffice because both observers have no queue and therefore run on this
    // thread, inside the post calls.
    int fromWanted = 0;
    int fromAnyone = 0;
    NSObject* filtered = center()->addObserverForName(m_name, wanted, nullptr, [&](NSNotification*) { ++fromWanted; });
    NSObject* open = center()->addObserverForName(m_name, nullptr, nullptr, [&](NSNotification*) { ++fromAnyone; });
    center()->postNotificationName(m_name, wanted);
    center()->postNotificationName(m_name, other);
    center()->postNotificationName(otherName, wanted);
    // Names match by text, not identity.
    center()->postNotificationName(NSString::stringWithUTF8String("TestNotification"), wanted);
    // Of the four posts, the first and the last match both name and sender, giving 2. The observer
    // without a sender filter also takes the one from other, giving 3. The post under the other
    // name reaches neither.
    EXPECT_EQ(fromWanted, 2);
    EXPECT_EQ(fromAnyone, 3);
    center()->removeObserver(filtered);
    center()->removeObserver(open);
}

TEST_F(NotificationCenterTest, RemoveObserverWaitsForARunningHandlerAndStopsOnesInFlight)
{
    Latch handlerEntered;
    Latch letHandlerFinish;
    std::atomic<int> calls{0};
    std::atomic<bool> handlerFinished{false};
    // With one operation at a time, the second post has to wait behind the blocked handler.
    m_queue->setMaxConcurrentOperationCount(1);
    NSObject* token = center()->addObserverForName(m_name, nullptr, m_queue, [&](NSNotification*) {
        ++calls;
        handlerEntered.open();
        letHandlerFinish.wait();
        handlerFinished = true;
    });
    center()->postNotificationName(m_name, nullptr);
    // This one is queued behind the running handler: it must never start once removed.
    center()->postNotificationName(m_name, nullptr);
    ASSERT_TRUE(handlerEntered.wait());

    std::atomic<bool> removed{false};
    // Removal blocks until the handler returns, and this thread must open the latch that lets it
    // return, so the removal needs a thread of its own.
    std::thread remover([&] {
        center()->removeObserver(token);
        removed = true;
        EXPECT_TRUE(handlerFinished.load()) << "removeObserver returned while the handler still ran";
    });
    // The pause gives a removal that does not wait the time to return and set removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load());
    letHandlerFinish.open();
    remover.join();
    m_queue->waitUntilAllOperationsAreFinished();
    // The operation queued by the second post still passes through the queue but must not call the
    // handler.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(NotificationCenterTest, AHandlerMayRemoveItselfWithoutDeadlock)
{
    // Declared before registration because the handler reads it by reference. It is assigned
    // before the first post, so the handler sees the real token.
    NSObject* token = nullptr;
    std::atomic<int> calls{0};
    Latch removed;
    token = center()->addObserverForName(m_name, nullptr, m_queue, [&](NSNotification*) {
        ++calls;
        // Removal normally waits for a running handler; here that handler is the caller, so
        // waiting would never end.
        center()->removeObserver(token);
        removed.open();
    });
    center()->postNotificationName(m_name, nullptr);
    ASSERT_TRUE(removed.wait());
    center()->postNotificationName(m_name, nullptr);
    m_queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(NotificationCenterTest, PostedObjectStaysAliveUntilEveryHandlerRan)
{
    Latch release;
    std::atomic<int> seenCount{0};
    NSObject* token = center()->addObserverForName(m_name, nullptr, m_queue, [&](NSNotification* notification) {
        // Holds the handler back until the block below has dropped the poster's reference to the
        // sender.
        release.wait();
        seenCount = static_cast<int>(notification->object()->retainCount());
    });
    {
        auto sender = NSString::stringWithUTF8String("short-lived");
        center()->postNotificationName(m_name, sender);
    }
    // The poster's reference is gone; the queued notification keeps the object.
    release.open();
    m_queue->waitUntilAllOperationsAreFinished();
    EXPECT_GE(seenCount.load(), 1);
    center()->removeObserver(token);
}

TEST_F(NotificationCenterTest, TokensStayAliveUntilRemovedAndRemovingTwiceIsHarmless)
{
    NSObject* token = center()->addObserverForName(m_name, nullptr, nullptr, [](NSNotification*) {});
    // The array keeps the token valid after the center lets go of it. Without this reference, the
    // count check and the second removal would use a deleted object.
    auto kept = NSArray::arrayWithObjects({token});
    center()->removeObserver(token);
    EXPECT_EQ(token->retainCount(), 1); // only the array's reference is left
    center()->removeObserver(token);
    center()->removeObserver(nullptr);
}

TEST_F(NotificationCenterTest, ConcurrentPostsAndRemovalsAreSafe)
{
    std::atomic<int> calls{0};
    std::vector<NSObject*> tokens;
    for (int i = 0; i < 4; ++i) {
        // Odd indexes go to the queue and even ones run on the posting threads, so removal races
        // with both ways of delivery.
        tokens.push_back(center()->addObserverForName(m_name, nullptr, i % 2 ? m_queue.get() : nullptr,
                                                      [&](NSNotification*) { ++calls; }));
    }
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                center()->postNotificationName(m_name, nullptr);
            }
        });
    }
    // Removal starts while up to 800 posts are still being made, so the number of calls differs
    // from run to run and no exact total is expected.
    for (NSObject* token : tokens) {
        center()->removeObserver(token);
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // Read after the last removal returned. Operations may still be queued at this point, and
    // draining them must not raise the count.
    const int settled = calls.load();
    m_queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(calls.load(), settled) << "a removed handler ran afterwards";
}

} // namespace
