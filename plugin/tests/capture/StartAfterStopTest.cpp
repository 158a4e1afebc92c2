// A start that completes after the stop was reported (found by the session churn stress test: with a
// shutdown right after run, observers could be told OnSessionStarted after OnSessionStopped, and the
// platform session then went on capturing for a session that had reported its stop).

#include "SessionRecorder.h"
#include "SimulatedCapture.h"

#include "CaptureAVF/CaptureSession/CaptureSession.h"

#include <Interfaces/CaptureType.h>

#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using Koros::CaptureType;
using Koros::AVF::CaptureSession;
using KorosPlatform::Fault;
using KorosTest::SessionRecorder;
using Pellix::SP;

bool Eventually(const std::function<bool()>& condition)
{
    for (int attempt = 0; attempt < 2000 && !condition(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class StartAfterStopTest : public KorosTest::SimulatedCaptureTest {};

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
