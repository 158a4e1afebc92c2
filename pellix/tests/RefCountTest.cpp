/*
 * Checks intrusive reference counting on the bare counter, through handles of different
 * interfaces, and with several threads. The test object deletes itself when its count reaches zero
 * and reports that to a counter owned by the test, so the destruction can be verified after the
 * object is gone. The threaded tests look for lost counts, for double destruction, and for writes
 * that the destructor fails to see.
 */
#include <Pellix/IRefCountable.h>
#include <Pellix/RefCountImpl.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using Pellix::IRefCountable;
using Pellix::RefCountImpl;
using Pellix::SP;

// Virtual inheritance leaves Counted with one IRefCountable base; with two, converting it to
// IRefCountable would be ambiguous.
class IFirst : public virtual IRefCountable {
public:
    virtual int First() const = 0;
};

class ISecond : public virtual IRefCountable {
public:
    virtual int Second() const = 0;
};

// Sets both the number of threads and the number of slots, so each thread index has a slot of its
// own.
constexpr int kThreads = 8;

// Counted like every framework object; counts its own destructions.
class Counted final : public IFirst, public ISecond {
public:
    explicit Counted(std::atomic<int>& destroyed)
        : m_destroyed(destroyed)
    {
    }

    ~Counted() override
    {
        // Each slot was written by the thread that owned it before it dropped its handle.
        for (int value : slots) {
            sum += value;
        }
        ++m_destroyed;
    }

    std::int32_t AddRef() const override { return m_refCount.AddRefImpl(); }
    std::int32_t GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    std::int32_t Release() const override
    {
        // Only the caller that receives zero deletes, and it returns the local because m_refCount
        // no longer exists by then.
        const std::int32_t remaining = m_refCount.ReleaseImpl();
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

    int First() const override { return 1; }
    int Second() const override { return 2; }

    // Plain ints, so the destructor may read them only if the last release is ordered after the
    // writes of the other threads; a count without that ordering would make this a data race.
    std::array<int, kThreads> slots{};
    // Static, because it is read after the object has been destroyed.
    static inline std::atomic<int> sum{0};

private:
    RefCountImpl m_refCount;
    // The referenced counter must outlive the object, whose destructor increments it.
    std::atomic<int>& m_destroyed;
};

TEST(RefCountImplTest, StartsAtZeroAndReportsRemainingCount)
{
    RefCountImpl counter;
    EXPECT_EQ(counter.GetRefCountImpl(), 0);
    EXPECT_EQ(counter.AddRefImpl(), 1);
    EXPECT_EQ(counter.AddRefImpl(), 2);
    EXPECT_EQ(counter.ReleaseImpl(), 1);
    EXPECT_EQ(counter.GetRefCountImpl(), 1);

    // A copy belongs to a new object and starts from zero; assignment keeps the target's count.
    RefCountImpl copy(counter);
    EXPECT_EQ(copy.GetRefCountImpl(), 0);
    copy.AddRefImpl();
    copy = counter;
    EXPECT_EQ(copy.GetRefCountImpl(), 1);
    EXPECT_EQ(counter.ReleaseImpl(), 0);
}

TEST(RefCountTest, HandlesOfDifferentInterfacesShareOneCount)
{
    std::atomic<int> destroyed{0};
    SP<IFirst> first(new Counted(destroyed));
    EXPECT_EQ(first->GetRefCount(), 1);
    {
        // A cross-cast between sibling interfaces, which needs dynamic_cast as neither derives
        // from the other.
        SP<ISecond> second(dynamic_cast<ISecond*>(first.get()));
        EXPECT_EQ(first->GetRefCount(), 2);
        EXPECT_EQ(second->Second(), 2);
        // The object now lives through the ISecond handle alone and is destroyed when the inner
        // scope ends.
        first.reset();
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(second->GetRefCount(), 1);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCountTest, ConcurrentCopiesLeaveTheCountUnchanged)
{
    std::atomic<int> destroyed{0};
    const SP<IFirst> original(new Counted(destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&original] {
            for (int i = 0; i < 20000; ++i) {
                // Each pass adds two references and drops both. Over 8 x 20000 passes, a lost
                // update would leave the count different from 1.
                SP<IFirst> copy = original;
                SP<IFirst> another = copy;
                another.reset();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(original->GetRefCount(), 1);
    EXPECT_EQ(destroyed, 0);
}

TEST(RefCountTest, LastReleaseOnAnyThreadDestroysExactlyOnce)
{
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> destroyed{0};
        Counted::sum = 0;
        auto* object = new Counted(destroyed);
        std::vector<SP<IFirst>> handles(kThreads, SP<IFirst>(object));
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Moves the handle out, so the vector keeps no reference and the last thread to
                // let go destroys the object while the vector still exists.
                SP<IFirst> mine = std::move(handles[t]);
                // Holds the threads back until all are started, so that their releases fall close
                // together.
                while (!go) {
                    std::this_thread::yield();
                }
                // The write has to come before the reset; afterwards another thread may already
                // have destroyed the object.
                object->slots[t] = t + 1;
                mine.reset();
            });
        }
        go = true;
        for (auto& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(destroyed, 1);
        // 1 + 2 + ... + kThreads: the destructor saw every thread's write.
        ASSERT_EQ(Counted::sum, kThreads * (kThreads + 1) / 2);
    }
}

} // namespace
