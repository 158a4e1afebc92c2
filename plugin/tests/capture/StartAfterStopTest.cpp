// A start that completes after the stop was reported (found by the session churn stress test: with a
// shutdown right after run, observers could be told OnSessionStarted after OnSessionStopped, and the
// platform session then went on capturing for a session that had reported its stop).

#include "Interleaving.h"
#include "SessionRecorder.h"
#include "SimulatedCapture.h"

#include "CaptureAVF/CaptureSession/CaptureSession.h"

#include <Interfaces/CaptureType.h>

#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace {

using Koros::CaptureType;
using Koros::AVF::CaptureSession;
using KorosPlatform::Fault;
using KorosTest::SessionRecorder;
using KorosTest::Signal;
using Pellix::SP;

bool Eventually(const std::function<bool()>& condition)
{
    for (int attempt = 0; attempt < 2000 && !condition(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class StartAfterStopTest : public KorosTest::SimulatedCaptureTest {};

// A session whose pause points run what the test gives them.
class PausingSession : public CaptureSession {
public:
    PausingSession(const Koros::CaptureSessionInitializer& initializer, std::function<void()> beforeReportingStop,
                   std::function<void()> beforeStartPass, Signal& startHandled)
        : CaptureSession(Koros::Find<AudioUnit>()(initializer.units, CaptureType::CAPTURE_AUDIO),
                         Koros::Find<VideoUnit>()(initializer.units, CaptureType::CAPTURE_VIDEO), initializer.chronometer)
        , m_beforeReportingStop(std::move(beforeReportingStop))
        , m_beforeStartPass(std::move(beforeStartPass))
        , m_startHandled(startHandled)
    {
    }

protected:
    void pauseBeforeReportingStop() override { m_beforeReportingStop(); }
    void pauseBeforeStartPass() override { m_beforeStartPass(); }
    // The last call into this object from the start's handler: released only after it.
    void pauseAfterStartHandled() override { m_startHandled.raise(); }

private:
    std::function<void()> m_beforeReportingStop;
    std::function<void()> m_beforeStartPass;
    Signal& m_startHandled;
};

// A shutdown finds the platform session still starting; the start completes before the shutdown reports
// the stop. Whichever way the start's report and the stop's report then interleave, the capture the start
// began is ended and no start follows the stop.
enum class StartReport {
    // The whole start pass runs before the stop is reported (observers see a start, then the stop).
    EndsBeforeTheStop,
    // The start pass has found the start current, then waits until the stop was reported.
    WaitsForTheStop,
};

class ShutdownWhileStartingTest : public StartAfterStopTest, public testing::WithParamInterface<StartReport> {};

TEST_P(ShutdownWhileStartingTest, EndsTheCaptureTheStartBegan)
{
    simulation().setTransitionDelay(std::chrono::seconds(30));
    simulation().setFault(Fault::DelayedStart, true);
    SessionRecorder recorder;
    Signal passReached;
    Signal stopReported;
    Signal startHandled;
    const StartReport order = GetParam();
    recorder.onStopped([&] { stopReported.raise(); });
    const auto beforeReportingStop = [&] {
        simulation().completePendingTransitions();
        if (order == StartReport::EndsBeforeTheStop) {
            ASSERT_TRUE(recorder.waitForStarted(1));
        } else {
            ASSERT_TRUE(passReached.wait());
        }
    };
    const auto beforeStartPass = [&] {
        passReached.raise();
        if (order == StartReport::WaitsForTheStop) {
            ASSERT_TRUE(stopReported.wait());
        }
    };
    SP<Koros::ICaptureSession> session(new PausingSession(
        Initializer({Unit("mic", CaptureType::CAPTURE_AUDIO), Unit("cam", CaptureType::CAPTURE_VIDEO)}),
        beforeReportingStop, beforeStartPass, startHandled));
    session->run(&recorder);
    session->shutdown();
    ASSERT_EQ(recorder.stopped().size(), 1u);

    EXPECT_TRUE(Eventually([&] { return simulation().runningSessionCount() == 0; }))
        << "the platform session goes on capturing after its stop was reported";
    // Destroying the session changes its type back to the base while the start's handler may still be
    // calling its pause points.
    ASSERT_TRUE(startHandled.wait());
    session.reset();
    EXPECT_EQ(recorder.started().size(), order == StartReport::EndsBeforeTheStop ? 1u : 0u);
    EXPECT_EQ(recorder.stopped().size(), 1u);
    recorder.forgetProviders();
}

INSTANTIATE_TEST_SUITE_P(Orders, ShutdownWhileStartingTest,
                         testing::Values(StartReport::EndsBeforeTheStop, StartReport::WaitsForTheStop),
                         [](const testing::TestParamInfo<StartReport>& info) {
                             return info.param == StartReport::EndsBeforeTheStop ? std::string("EndsBeforeTheStop")
                                                                                  : std::string("WaitsForTheStop");
                         });

TEST_F(StartAfterStopTest, IsNotReportedAndTheCaptureItBeganIsStopped)
{
    // The platform's start completes only when the test says so.
    simulation().setTransitionDelay(std::chrono::seconds(30));
    simulation().setFault(Fault::DelayedStart, true);
    SessionRecorder recorder;
    SP<Koros::ICaptureSession> session = CaptureSession::Create(
        Initializer({Unit("mic", CaptureType::CAPTURE_AUDIO), Unit("cam", CaptureType::CAPTURE_VIDEO)}));
    session->run(&recorder);
    session->shutdown();
    ASSERT_EQ(recorder.stopped().size(), 1u) << "a session that is not running yet stops at once";

    simulation().completePendingTransitions();
    EXPECT_TRUE(Eventually([&] { return simulation().configurationCallCount("stopRunning") == 1; }));
    EXPECT_TRUE(Eventually([&] { return simulation().runningSessionCount() == 0; }));
    session.reset();

    EXPECT_TRUE(recorder.started().empty());
    EXPECT_EQ(recorder.stopped().size(), 1u);
}

TEST_F(StartAfterStopTest, ARunAfterTheStopIsStillReportedWhenItStarts)
{
    SessionRecorder recorder;
    SP<Koros::ICaptureSession> session = CaptureSession::Create(Initializer({Unit("cam", CaptureType::CAPTURE_VIDEO)}));
    session->run(&recorder);
    ASSERT_TRUE(recorder.waitForStarted(1));
    session->shutdown();
    ASSERT_TRUE(recorder.waitForStopped());

    session->run(&recorder);
    EXPECT_TRUE(recorder.waitForStarted(2));
    session->shutdown();
    session.reset();
    recorder.forgetProviders();
    EXPECT_EQ(recorder.stopped().size(), 1u);
}

} // namespace
