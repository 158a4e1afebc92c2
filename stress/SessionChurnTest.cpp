#include "support/CaptureHost.h"
#include "support/CaptureRigTest.h"
#include "support/Figures.h"
#include "support/SessionWitness.h"
#include "support/StreamWitness.h"
#include "support/StressScale.h"
#include "support/WaitFor.h"
#include "support/Watchdog.h"

#include <Interfaces/CaptureType.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <Platform/Foundation/NSObject.h>
#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace KorosStress {
namespace {

using KorosPlatform::Fault;
using KorosPlatform::Simulation;
using Pellix::SP;
using Pellix::Proc::IStreamAudio;
using Pellix::Proc::IStreamVideo;

// How a session of the churn ends.
enum class Ending {
    Shutdown,              // shutdown, wait for the stop, destroy
    ShutdownTwiceAtOnce,   // two threads call shutdown together: the stop notification races a direct stop
    DelayedStopRace,       // the platform stops late while a second shutdown and the completion race
    ShutdownThenDestroy,   // shutdown and at once the last release: the destructor races the stop
    DestroyWhileCapturing, // last release while frames flow, no shutdown
    DestroyRightAfterRun,  // last release while the start notification is on its way
    DestroyWithoutRun,     // observers registered, never run
    SecondRun,             // run twice, then shutdown
    ShutdownBeforeRun,     // shutdown of a session that never ran, then destroy
    ShutdownRightAfterRun, // shutdown while the start notification is on its way
    ReleaseInsideStarted,  // an observer drops the last handle inside OnSessionStarted
    ReleaseInsideStopped,  // an observer drops the last handle inside OnSessionStopped
    RunAgainAfterStop,     // run, stop, run again (a second start), then destroy while capturing
    ShutdownWhileStarting, // the platform starts late: the stop is reported first, the start completes after
};
constexpr int ENDING_COUNT = 14;

const char* NameOf(Ending ending)
{
    static constexpr std::array<const char*, ENDING_COUNT> names{
        "shutdown", "shutdown-twice", "delayed-stop-race", "shutdown-destroy", "destroy-capturing",
        "destroy-after-run", "destroy-unrun", "second-run", "shutdown-unrun", "shutdown-after-run",
        "release-in-started", "release-in-stopped", "run-after-stop", "shutdown-while-starting"};
    return names[static_cast<std::size_t>(ending)];
}

// The only handle of a session, for an observer to drop from inside its callback.
class SessionHolder {
public:
    void hold(SP<Koros::ICaptureSession> session)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_session = std::move(session);
    }

    template<class Call>
    void with(const Call& call)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_session) {
            call(m_session);
        }
    }

    // On the observer's thread; the session goes with this handle.
    void drop()
    {
        SP<Koros::ICaptureSession> last;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            last.swap(m_session);
        }
        last.reset();
    }

    bool dropped()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return !m_session;
    }

private:
    std::mutex m_mutex;
    SP<Koros::ICaptureSession> m_session;
};

constexpr std::uint32_t CHURN_WIDTH = 160;
constexpr std::uint32_t CHURN_HEIGHT = 120;

// The streams the observers of one session took, with their witnesses; filled on the session's
// notification queue, emptied by the test thread.
class StreamBox {
public:
    template<class T>
    struct Entry {
        SP<T> stream;
        std::unique_ptr<StreamWitness<T>> witness;
        bool selfReleasing = false;
    };

    template<class T>
    void take(const SP<Koros::IStreamProvider<T>>& provider, std::mt19937& random)
    {
        if (!provider) {
            return;
        }
        auto witness = std::make_unique<StreamWitness<T>>();
        SP<T> stream = provider->GetStream("churn", witness.get());
        if (!stream) {
            // Terminated already: the stop overtook the start.
            ++m_refused;
            return;
        }
        Entry<T> entry{stream, std::move(witness), random() % 4 == 0};
        if (entry.selfReleasing) {
            entry.witness->releaseInsideCallbackAfter(std::move(entry.stream), 1 + random() % 3);
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        entries<T>().push_back(std::move(entry));
    }

    // Releases every stream still held and deletes the witnesses once nothing can call them; adds what
    // they saw to the totals.
    // A stream still held once the session is gone must have been terminated; `unterminated` counts those
    // that were not.
    void releaseAll(std::int64_t& frames, std::int64_t& violations, std::int64_t& streams, std::int64_t& unterminated)
    {
        std::vector<Entry<IStreamAudio>> audio;
        std::vector<Entry<IStreamVideo>> video;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            audio.swap(m_audio);
            video.swap(m_video);
        }
        settle(audio, frames, violations, streams, unterminated);
        settle(video, frames, violations, streams, unterminated);
    }

    int refused() const { return m_refused; }

private:
    template<class T>
    std::vector<Entry<T>>& entries();

    template<class T>
    static void settle(std::vector<Entry<T>>& held, std::int64_t& frames, std::int64_t& violations,
                       std::int64_t& streams, std::int64_t& unterminated)
    {
        for (Entry<T>& entry : held) {
            bool stillHeld = true;
            if (entry.selfReleasing) {
                // Nothing calls the stream any more; take the handle back unless it released itself.
                SP<T> stream = entry.witness->takeBackSelfRelease();
                if (!stream) {
                    EXPECT_TRUE(WaitFor([&] { return entry.witness->selfReleased(); }));
                    stillHeld = false;
                }
                stream.reset();
            } else {
                entry.stream.reset();
            }
            if (stillHeld && entry.witness->terminations() == 0) {
                ++unterminated;
            }
            entry.witness->released();
            frames += entry.witness->frames();
            violations += entry.witness->violations();
            EXPECT_LE(entry.witness->terminations(), 1);
            ++streams;
        }
        held.clear();
    }

    std::mutex m_mutex;
    std::vector<Entry<IStreamAudio>> m_audio;
    std::vector<Entry<IStreamVideo>> m_video;
    int m_refused = 0;
};

template<>
std::vector<StreamBox::Entry<IStreamAudio>>& StreamBox::entries<IStreamAudio>()
{
    return m_audio;
}

template<>
std::vector<StreamBox::Entry<IStreamVideo>>& StreamBox::entries<IStreamVideo>()
{
    return m_video;
}

class SessionChurnTest : public CaptureRigTest {
protected:
    void SetUp() override
    {
        setUpRig({"churn-camera", "Churn Camera", "churn-microphone", CHURN_WIDTH, CHURN_HEIGHT, 240,
                  std::chrono::milliseconds(2)});
    }
};

TEST_F(SessionChurnTest, SessionsEndedInEveryWayReportOneStopAndReleaseEverything)
{
    const int cycles = PerBuild(1000, 500, 500);
    Watchdog watchdog("session-churn", std::chrono::seconds(55));
    std::mt19937 random(20240613);
    Simulation& simulation = Simulation::instance();

    const auto hostBaseline = hostCounts();
    const std::int64_t platformBaseline = NSObject::liveObjectCount();

    std::array<int, ENDING_COUNT> endings{};
    std::int64_t observers = 0;
    std::int64_t stopsReported = 0;
    std::int64_t badStops = 0;
    std::int64_t lateCallbacks = 0;
    std::int64_t startedAfterStopped = 0;
    std::int64_t streams = 0;
    std::int64_t frames = 0;
    std::int64_t streamViolations = 0;
    std::int64_t refusedStreams = 0;
    std::int64_t unterminatedStreams = 0;
    std::array<int, ENDING_COUNT> unterminatedBy{};
    std::int64_t leakedCycles = 0;

    int cycle = 0;
    for (; cycle < cycles; ++cycle) {
        const auto ending = static_cast<Ending>(random() % ENDING_COUNT);
        ++endings[static_cast<std::size_t>(ending)];
        watchdog.step("cycle " + std::to_string(cycle) + " " + NameOf(ending));

        std::vector<HostUnit> units;
        switch (random() % 3) {
        case 0:
            units = {m_audio};
            break;
        case 1:
            units = {m_video};
            break;
        default:
            units = {m_audio, m_video};
            break;
        }

        StreamBox box;
        std::mutex randomMutex;
        std::mt19937 queueRandom(static_cast<std::uint32_t>(random()));
        auto takeStreams = [&box, &randomMutex, &queueRandom](const AudioProvider& audio, const VideoProvider& video) {
            const std::lock_guard<std::mutex> lock(randomMutex);
            box.take(audio, queueRandom);
            box.take(video, queueRandom);
        };
        SP<Koros::ICaptureSession> session = m_host.createSession(units);
        auto holder = std::make_shared<SessionHolder>();
        // The first witness is registered by run, after the others: it is told last.
        std::vector<std::unique_ptr<SessionWitness>> witnesses;
        const int observerCount = 1 + static_cast<int>(random() % 3);
        for (int index = 0; index < observerCount; ++index) {
            SessionWitness::StartedHook started =
                random() % 2 == 0 ? SessionWitness::StartedHook(takeStreams) : SessionWitness::StartedHook();
            SessionWitness::StoppedHook stopped;
            if (index == 0 && ending == Ending::ReleaseInsideStarted) {
                started = [holder, takeStreams](const AudioProvider& audio, const VideoProvider& video) {
                    takeStreams(audio, video);
                    holder->drop();
                };
            }
            if (index == 0 && ending == Ending::ReleaseInsideStopped) {
                stopped = [holder] { holder->drop(); };
            }
            witnesses.push_back(std::make_unique<SessionWitness>(started, stopped));
        }
        observers += observerCount;

        for (std::size_t index = 1; index < witnesses.size(); ++index) {
            session->RegisterEventHandler(witnesses[index].get());
        }
        auto runAndStart = [&] {
            session->run(witnesses[0].get());
            EXPECT_TRUE(witnesses[0]->waitForStarted()) << NameOf(ending);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        };
        auto shutdownAndWait = [&] {
            session->shutdown();
            EXPECT_TRUE(witnesses[0]->waitForStopped()) << NameOf(ending);
        };

        std::unique_ptr<SessionWitness> lateWitness;
        switch (ending) {
        case Ending::Shutdown:
            runAndStart();
            shutdownAndWait();
            break;
        case Ending::ShutdownTwiceAtOnce: {
            runAndStart();
            std::thread other([&session] { session->shutdown(); });
            session->shutdown();
            other.join();
            EXPECT_TRUE(witnesses[0]->waitForStopped());
            break;
        }
        case Ending::DelayedStopRace: {
            runAndStart();
            simulation.setFault(Fault::DelayedStop, true);
            session->shutdown();
            std::thread completer([&simulation] { simulation.completePendingTransitions(); });
            session->shutdown();
            completer.join();
            EXPECT_TRUE(witnesses[0]->waitForStopped());
            simulation.setFault(Fault::DelayedStop, false);
            break;
        }
        case Ending::ShutdownThenDestroy:
            runAndStart();
            session->shutdown();
            break;
        case Ending::DestroyWhileCapturing:
            runAndStart();
            break;
        case Ending::DestroyRightAfterRun:
            session->run(witnesses[0].get());
            break;
        case Ending::DestroyWithoutRun:
            session->RegisterEventHandler(witnesses[0].get());
            break;
        case Ending::SecondRun:
            runAndStart();
            lateWitness = std::make_unique<SessionWitness>();
            session->run(lateWitness.get());
            session->shutdown();
            // Registered last, so told last.
            EXPECT_TRUE(lateWitness->waitForStopped());
            break;
        case Ending::ShutdownBeforeRun:
            session->RegisterEventHandler(witnesses[0].get());
            session->shutdown();
            EXPECT_EQ(witnesses[0]->stopped(), 1);
            break;
        case Ending::ShutdownRightAfterRun:
            session->run(witnesses[0].get());
            session->shutdown();
            EXPECT_TRUE(witnesses[0]->waitForStopped());
            break;
        case Ending::RunAgainAfterStop:
            runAndStart();
            shutdownAndWait();
            // The stop is reported once: the second start and the destruction report nothing more.
            session->run(witnesses[0].get());
            EXPECT_TRUE(WaitFor([&] { return witnesses[0]->started() == 2; }));
            break;
        case Ending::ShutdownWhileStarting: {
            simulation.setFault(Fault::DelayedStart, true);
            session->run(witnesses[0].get());
            simulation.setFault(Fault::DelayedStart, false);
            std::thread completer([&simulation] { simulation.completePendingTransitions(); });
            session->shutdown();
            completer.join();
            EXPECT_TRUE(witnesses[0]->waitForStopped());
            // The late start is ended again and not reported.
            EXPECT_TRUE(WaitFor([&] { return simulation.runningSessionCount() == 0; }));
            break;
        }
        case Ending::ReleaseInsideStarted: {
            SessionHolder& only = *holder;
            only.hold(std::move(session));
            only.with([&](const SP<Koros::ICaptureSession>& held) { held->run(witnesses[0].get()); });
            // Destroyed on a worker once the notification returned; the destructor reports the stop.
            EXPECT_TRUE(witnesses[0]->waitForStopped());
            EXPECT_TRUE(WaitFor([&] { return only.dropped(); }));
            break;
        }
        case Ending::ReleaseInsideStopped: {
            SessionHolder& only = *holder;
            only.hold(std::move(session));
            only.with([&](const SP<Koros::ICaptureSession>& held) {
                held->run(witnesses[0].get());
                EXPECT_TRUE(witnesses[0]->waitForStarted());
                held->shutdown();
            });
            EXPECT_TRUE(witnesses[0]->waitForStopped());
            EXPECT_TRUE(WaitFor([&] { return only.dropped(); }));
            break;
        }
        }

        if (session) {
            // The test holds the only handle here, so this release runs the destructor on this thread.
            EXPECT_EQ(session->GetRefCount(), 1) << NameOf(ending);
            session.reset();
        }
        units.clear();
        if (lateWitness) {
            witnesses.push_back(std::move(lateWitness));
        }
        for (const auto& witness : witnesses) {
            witness->sessionDestroyed();
        }
        const std::int64_t unterminatedBefore = unterminatedStreams;
        box.releaseAll(frames, streamViolations, streams, unterminatedStreams);
        if (unterminatedStreams > unterminatedBefore) {
            ++unterminatedBy[static_cast<std::size_t>(ending)];
        }
        refusedStreams += box.refused();

        // Host objects: the providers the observers kept are held by them alone, and the units, the
        // chronometer and the platform objects are back where they were.
        std::map<const Pellix::IRefCountable*, std::int32_t> providerHolders;
        for (const auto& witness : witnesses) {
            if (const AudioProvider audio = witness->audioProvider()) {
                ++providerHolders[audio.get()];
            }
            if (const VideoProvider video = witness->videoProvider()) {
                ++providerHolders[video.get()];
            }
        }
        std::string leftBehind;
        for (const auto& [provider, holders] : providerHolders) {
            if (!WaitFor([provider = provider, holders = holders] { return provider->GetRefCount() == holders; })) {
                leftBehind += " splitter";
            }
        }
        for (const auto& witness : witnesses) {
            witness->forgetProviders();
        }
        if (!WaitFor([&] { return hostCounts() == hostBaseline; })) {
            leftBehind += " devices-or-settings";
        }
        if (!WaitFor([&] { return m_host.chronometerOwnersBesidesHost() == 0; })) {
            leftBehind += " chronometer";
        }
        if (!WaitFor([&] { return NSObject::liveObjectCount() == platformBaseline; })) {
            leftBehind += " platform(" + std::to_string(NSObject::liveObjectCount() - platformBaseline) + ")";
        }
        if (!leftBehind.empty()) {
            ++leakedCycles;
        }
        EXPECT_EQ(leftBehind, "") << "cycle " << cycle << " (" << NameOf(ending) << ") left objects behind";

        for (const auto& witness : witnesses) {
            const int stops = witness->stopped();
            stopsReported += stops;
            badStops += stops == 1 ? 0 : 1;
            lateCallbacks += witness->lateCallbacks();
            // A restart after the stop is reported as a start again.
            startedAfterStopped += witness->startedAfterStopped() && ending != Ending::RunAgainAfterStop ? 1 : 0;
            EXPECT_EQ(stops, 1) << "cycle " << cycle << " (" << NameOf(ending) << ")";
            EXPECT_LE(witness->started(), ending == Ending::RunAgainAfterStop ? 2 : 1);
            EXPECT_EQ(witness->lateCallbacks(), 0);
            EXPECT_EQ(witness->configurationErrors(), 0);
        }
        if (testing::Test::HasFailure()) {
            ++cycle;
            break;
        }
    }

    Figures figures("session-churn");
    figures.add("sessions", static_cast<std::int64_t>(cycle)).add("observers", observers);
    for (int index = 0; index < ENDING_COUNT; ++index) {
        figures.add(NameOf(static_cast<Ending>(index)), static_cast<std::int64_t>(endings[static_cast<std::size_t>(index)]));
    }
    figures.add("stops", stopsReported)
        .add("bad-stops", badStops)
        .add("late-callbacks", lateCallbacks)
        .add("started-after-stopped", startedAfterStopped)
        .add("streams", streams)
        .add("refused-streams", refusedStreams)
        .add("frames", frames)
        .add("stream-violations", streamViolations)
        .add("unterminated-streams", unterminatedStreams)
        .add("leaks", leakedCycles)
        .print();
    for (int index = 0; index < ENDING_COUNT; ++index) {
        if (unterminatedBy[static_cast<std::size_t>(index)] > 0) {
            std::cout << "unterminated in " << NameOf(static_cast<Ending>(index)) << ": "
                      << unterminatedBy[static_cast<std::size_t>(index)] << " cycles" << std::endl;
        }
    }
    EXPECT_EQ(badStops, 0);
    EXPECT_EQ(lateCallbacks, 0);
    EXPECT_EQ(streamViolations, 0);
    EXPECT_EQ(unterminatedStreams, 0);
    EXPECT_EQ(startedAfterStopped, 0);
    EXPECT_EQ(leakedCycles, 0);
}

} // namespace
} // namespace KorosStress
