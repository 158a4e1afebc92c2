/*
 * Measures what notifying observers costs, directly on an observer list and through a stream
 * splitter, and what registering an observer costs while passes run on another thread. The
 * benchmarks set up and warm up outside the timed loop, then either compare the observers' frame
 * counts with the iteration count or report a counter. Where a second thread runs passes, it uses
 * the benchmark's local list and observers by reference, so it is joined before the function
 * returns. main registers the cases by name and argument, then runs them.
 */
#include "support/AllocationCounter.h"
#include "support/CountingSplitterObserver.h"
#include "support/CountingStreamObserver.h"

#include <Conf/IFormatCodecVideo.h>
#include <Core/EventHandlerList.h>
#include <Interfaces/IStreamSplitterObserver.h>
#include <Interfaces/StreamSplitter.h>
#include <PixFmt.h>
#include <Proc/DataVideoFF.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamVideo.h>

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include "support/AlternatingBlocks.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Pellix::SP;
using Pellix::Proc::IDataVideo;
using Pellix::Proc::IStreamVideo;
using Observer = Koros::IStreamSplitterObserver<IStreamVideo>;
using ObserverList = Pellix::Core::EventHandlerList<Observer, Pellix::Core::SyncExecutePolicy>;
using SplitterObserver = KorosBench::CountingSplitterObserver<IStreamVideo>;

// Zero gives the fixed cost of a pass that reaches nobody; the larger counts show how the cost
// grows per observer.
constexpr int OBSERVER_COUNTS[] = {0, 1, 8, 64};

SP<const IDataVideo> Frame()
{
    return Pellix::Proc::DataVideoFF::Create(Pellix::PIX_FMT_BGRA, {2, 2, 1, 1});
}

// One notification pass of the object model's observer list: snapshot, pass lock, one task per
// observer.
void ListPass(benchmark::State& state)
{
    ObserverList list;
    std::deque<SplitterObserver> observers(static_cast<std::size_t>(state.range(0)));
    for (SplitterObserver& observer : observers) {
        // The list receives the address of a deque element, and the deque is not resized
        // afterwards, so the pointers hold for the whole run.
        list.RegisterEventHandler(&observer);
    }
    const SP<const IDataVideo> frame = Frame();
    for (auto _ : state) {
        list.PerformForEachEventHandler([&frame](Observer* observer) { observer->OnFrame(frame); });
    }
    for (const SplitterObserver& observer : observers) {
        // Each pass adds one frame per observer, so 1000 iterations must leave every count at
        // 1000. With zero observers there is nothing to check.
        if (observer.frames() != static_cast<std::int64_t>(state.iterations())) {
            state.SkipWithError("an observer missed a pass");
        }
    }
}

// One frame through the stream splitter to that many host streams, each relaying to its consumer: the
// pass every captured frame takes.
void SplitterPass(benchmark::State& state)
{
    const SP<Koros::StreamSplitter<IStreamVideo>> splitter(new Koros::StreamSplitter<IStreamVideo>());
    splitter->SetFormatCodec(Pellix::Conf::IFormatCodecVideo::Create());
    std::deque<KorosBench::CountingStreamObserver<IDataVideo>> consumers(static_cast<std::size_t>(state.range(0)));
    std::vector<SP<IStreamVideo>> streams;
    for (auto& consumer : consumers) {
        streams.push_back(splitter->GetStream("bench", &consumer));
    }
    const SP<const IDataVideo> frame = Frame();
    // The first pass sizes the splitter's snapshot; from then on passes are counted.
    splitter->SetFrame(frame);
    // Taken after the streams are attached and the first frame is through, so setup does not
    // count. 500 allocations over 1000 passes would be reported as 0.5.
    const std::int64_t allocationsBefore = KorosBench::AllocationCount();
    for (auto _ : state) {
        splitter->SetFrame(frame);
    }
    const auto allocations = static_cast<double>(KorosBench::AllocationCount() - allocationsBefore);
    state.counters["allocations_per_pass"] = allocations / static_cast<double>(state.iterations());
    for (const auto& consumer : consumers) {
        // The extra one is the untimed first pass: 1000 iterations mean 1001 frames.
        if (consumer.frames() != static_cast<std::int64_t>(state.iterations()) + 1) {
            state.SkipWithError("a stream missed a frame");
        }
    }
    // Streams are let go and the splitter terminated while the consumers still exist. Left to
    // scope exit, the consumers would be destroyed before the splitter, which was declared
    // earlier.
    streams.clear();
    splitter->Terminate();
}

// Registering and unregistering one observer, with (range 1) or without (range 0) another thread
// running long passes over the same list all the while: registration must not wait for a pass.
void Registration(benchmark::State& state)
{
    constexpr std::int64_t BUSY_NANOSECONDS = 2000;
    ObserverList list;
    std::deque<SplitterObserver> busy;
    for (int i = 0; i < 8; ++i) {
        // emplace_back on a deque leaves references to earlier elements valid, so addresses
        // already registered survive the growth; a vector could move them.
        list.RegisterEventHandler(&busy.emplace_back(BUSY_NANOSECONDS));
    }
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> passes{0};
    std::thread notifier;
    if (state.range(0) != 0) {
        notifier = std::thread([&] {
            const SP<const IDataVideo> frame = Frame();
            // Relaxed order is enough because the flag only ends the loop and publishes no other
            // data.
            while (!stop.load(std::memory_order_relaxed)) {
                list.PerformForEachEventHandler([&frame](Observer* observer) { observer->OnFrame(frame); });
                passes.fetch_add(1, std::memory_order_relaxed);
            }
        });
        // passes rises only after a complete pass, so timing starts once the notifier is
        // demonstrably running and thread start-up stays out of it.
        while (passes.load() == 0) {
            std::this_thread::yield();
        }
    }
    SplitterObserver extra;
    for (auto _ : state) {
        list.RegisterEventHandler(&extra);
        // Undoing the registration within the iteration keeps the list at its eight busy
        // observers, so later iterations do not meet a longer list.
        list.UnregisterEventHandler(&extra);
    }
    stop.store(true);
    // In the idle case no thread was started, and join on such a thread would throw.
    if (notifier.joinable()) {
        notifier.join();
    }
    state.counters["passes_meanwhile"] = static_cast<double>(passes.load());
}

// Registration while another thread runs passes, against registration with that thread parked, in
// alternating blocks of one benchmark: the machine's load moves both alike.
void RegistrationDuringPassesPerIdle(benchmark::State& state)
{
    constexpr std::int64_t BUSY_NANOSECONDS = 2000;
    constexpr std::int64_t REGISTRATIONS_PER_BLOCK = 2000;
    ObserverList list;
    std::deque<SplitterObserver> busy;
    for (int i = 0; i < 8; ++i) {
        list.RegisterEventHandler(&busy.emplace_back(BUSY_NANOSECONDS));
    }
    std::mutex mutex;
    std::condition_variable changed;
    // The mutex guards passing, stop and passesStarted while the notifier runs; changed signals a
    // change in any of them, in both directions.
    bool passing = false;
    bool stop = false;
    std::int64_t passesStarted = 0;
    // Between passes the notifier looks at the flags; parked, it runs none.
    std::thread notifier([&] {
        const SP<const IDataVideo> frame = Frame();
        std::unique_lock lock(mutex);
        while (true) {
            // While passing stays true the predicate holds at once, so passes follow each other
            // without sleeping.
            changed.wait(lock, [&] { return passing || stop; });
            // Tested before the pass, so stop wins even if passing is still true.
            if (stop) {
                return;
            }
            ++passesStarted;
            changed.notify_all();
            // The pass runs unlocked, so setPassing can change the flag in the middle of one
            // instead of waiting for it to end.
            lock.unlock();
            list.PerformForEachEventHandler([&frame](Observer* observer) { observer->OnFrame(frame); });
            lock.lock();
        }
    });
    const auto setPassing = [&](bool on) {
        std::unique_lock lock(mutex);
        passing = on;
        changed.notify_all();
        if (on) {
            // The block starts once passes do.
            const std::int64_t before = passesStarted;
            // Waiting releases the mutex, which the notifier needs to raise the count. If before
            // is 5, this returns at 6, so a pass already under way does not satisfy it.
            changed.wait(lock, [&] { return passesStarted > before; });
        }
    };
    SplitterObserver extra;
    const auto registration = [&] {
        list.RegisterEventHandler(&extra);
        list.UnregisterEventHandler(&extra);
    };
    // Both sides get the same registration lambda, so only the notifier's state, set by the last
    // two callbacks, tells them apart.
    KorosBench::AlternateBlocks(
        state, "during_passes_per_idle", REGISTRATIONS_PER_BLOCK, registration, registration,
        [&] { setPassing(true); }, [&] { setPassing(false); });
    {
        // The lock is confined to this block because the notifier must take the mutex to see stop;
        // joining with it held would deadlock.
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
    notifier.join();
    state.counters["passes_meanwhile"] = static_cast<double>(passesStarted);
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    benchmark::Initialize(&argc, argv);
    for (const int count : OBSERVER_COUNTS) {
        // The argument arrives as state.range(0), here the number of observers.
        benchmark::RegisterBenchmark("observer_pass/list", ListPass)->Arg(count)->UseRealTime();
    }
    for (const int count : OBSERVER_COUNTS) {
        benchmark::RegisterBenchmark("observer_pass/splitter", SplitterPass)->Arg(count)->UseRealTime();
    }
    benchmark::RegisterBenchmark("registration/idle", Registration)->Arg(0)->UseRealTime();
    benchmark::RegisterBenchmark("registration/during_passes", Registration)->Arg(1)->UseRealTime();
    // Manual time uses the durations the benchmark reports itself rather than the wall clock
    // around the loop.
    benchmark::RegisterBenchmark("registration/during_passes_per_idle", RegistrationDuringPassesPerIdle)->UseManualTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
