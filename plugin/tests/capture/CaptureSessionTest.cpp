/*
 * Drives whole sessions over the simulated platform and checks the order of configuration calls,
 * the delivery of media, the reports to the observer and the behaviour on destruction.
 * Configuration and its errors happen on the thread that calls run, so the tests read them as soon
 * as run returns; the start, runtime errors and the stop of a running session arrive on another
 * thread and are waited for. A stop is reported at most once in a session's life, whether it comes
 * from shutdown, the platform or the destructor. A recorder must outlive the session that reports
 * to it.
 */
#include "SessionRecorder.h"
#include "SimulatedCapture.h"
#include "StreamMocks.h"

#include "support/LogCapture.h"

#include "CaptureAVF/CaptureSession/CaptureSession.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/IVideoCaptureSettings.h>
#include <PixFmt.h>

#include <Platform/Foundation/NSObject.h>
#include <Platform/Simulated/Simulation.h>

#include <boost/rational.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Koros::CaptureType;
using Koros::ICaptureSession;
using Koros::ICaptureSessionObserver;
using Koros::AVF::CaptureSession;
using KorosPlatform::Fault;
using KorosTest::HostUnit;
using KorosTest::MockStreamObserver;
using KorosTest::SessionRecorder;
using Pellix::SP;
using Pellix::Proc::IDataAudio;
using Pellix::Proc::IDataVideo;
using testing::NiceMock;

class CaptureSessionTest : public KorosTest::SimulatedCaptureTest {
protected:
    void TearDown() override
    {
        // The session is destroyed explicitly because its destructor may still report a stop: the
        // recorder is declared after it and would otherwise be destroyed first. The provider
        // handles are dropped next, before the base class tears the simulation down.
        m_session.reset();
        m_recorder.forgetProviders();
        KorosTest::SimulatedCaptureTest::TearDown();
    }

    void create(const std::vector<HostUnit>& units) { m_session = CaptureSession::Create(Initializer(units)); }
    void createWithCameraAndMicrophone() { create({Unit("mic", CaptureType::CAPTURE_AUDIO), Unit("cam", CaptureType::CAPTURE_VIDEO)}); }

    int calls(const char* method) const { return simulation().configurationCallCount(method); }

    // The calls of `method` that the platform did not refuse.
    int succeeded(const std::string& method) const
    {
        int count = 0;
        for (const KorosPlatform::ConfigurationCall& call : simulation().configurationLog()) {
            // A call that was refused or raised stays in the log with that word as its value, so
            // it is filtered out by value.
            count += call.method == method && call.value != "raised" && call.value != "refused" ? 1 : 0;
        }
        return count;
    }

    // Every configuration begun was committed, every lock attempt unlocked.
    void expectBalancedConfiguration() const
    {
        // Only totals are compared, which is enough to catch an early return or an exception that
        // skips the closing call.
        EXPECT_EQ(calls("beginConfiguration"), calls("commitConfiguration"));
        EXPECT_EQ(calls("lockForConfiguration"), calls("unlockForConfiguration"));
    }

    // Each entry is the device's ID, a space and the value, as in "cam 1/30". Calls on the session
    // itself have no device ID, so their entries begin with the space; calls without a value leave
    // just the ID.
    std::vector<std::string> callsOf(const std::string& method) const
    {
        std::vector<std::string> values;
        for (const KorosPlatform::ConfigurationCall& call : simulation().configurationLog()) {
            if (call.method == method) {
                values.push_back(call.deviceID + (call.value.empty() ? "" : " " + call.value));
            }
        }
        return values;
    }

    SP<ICaptureSession> m_session;
    SessionRecorder m_recorder;
};

// One fault and how far run gets with it. The two counts cover calls that succeeded, and started
// tells whether the platform session was told to run in spite of the error.
struct FailureCase {
    const char* name;
    Fault fault;
    bool videoOnly;
    bool videoOutputMade;
    int outputsAdded;
    int inputsAdded;
    bool started;
    // The exact error lines expected in the log; empty where the failure is reported to the
    // observer without being logged.
    std::vector<std::string> errorLines;
};

// Audio is set up before video, so a fault in the audio output or input leaves the video output
// unmade. The videoOnly cases let the same faults strike video instead. Faults in device
// configuration come after the start, so those cases have two outputs, two inputs and a running
// session.
TEST_F(CaptureSessionTest, EachFailingStepOfRunReportsOneConfigurationErrorAndStopsThere)
{
    const std::vector<FailureCase> cases = {
        {"audio output refused", Fault::CanAddOutputRefused, false, false, 0, 0, false, {}},
        {"video output refused", Fault::CanAddOutputRefused, true, true, 0, 0, false, {}},
        {"no audio input", Fault::NilDeviceInput, false, false, 1, 0, false, {}},
        {"audio input refused", Fault::CanAddInputRefused, false, false, 1, 0, false, {}},
        {"video input refused", Fault::CanAddInputRefused, true, true, 1, 0, false, {}},
        {"adding the input raises", Fault::AddInputThrows, false, false, 1, 0, false,
         {"Can't add AVF device as input into capture session"}},
        {"audio device lock refused", Fault::LockForConfigurationRefused, false, true, 2, 2, true, {}},
        {"setting the audio format raises", Fault::SetActiveFormatThrows, false, true, 2, 2, true,
         {"Can't configure AVF device as input into capture session"}},
        {"setting the frame duration raises", Fault::SetActiveVideoMinFrameDurationThrows, false, true, 2, 2, true,
         {"Can't configure AVF device as input into capture session"}},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        // The simulation is shared by the cases, so the previous log and fault are cleared before
        // the one fault of this case is set.
        simulation().clearConfigurationLog();
        simulation().clearFaults();
        simulation().setFault(failure.fault, true);
        // Declared outside the block that holds the session, so it is still there for a stop
        // reported by the destructor.
        SessionRecorder recorder;
        const KorosTest::LogCapture log;
        {
            const HostUnit camera = Unit("cam", CaptureType::CAPTURE_VIDEO);
            const std::vector<HostUnit> units = failure.videoOnly
                ? std::vector<HostUnit>{camera}
                : std::vector<HostUnit>{Unit("mic", CaptureType::CAPTURE_AUDIO), camera};
            const SP<ICaptureSession> session = CaptureSession::Create(Initializer(units));
            session->run(&recorder);

            const auto errors = recorder.errors();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].error, ICaptureSessionObserver::CONFIGURATION_ERROR);
            // The error is reported from inside run, which is why no wait comes before reading it.
            EXPECT_EQ(errors[0].thread, std::this_thread::get_id());
            EXPECT_EQ(succeeded("addOutput"), failure.outputsAdded);
            EXPECT_EQ(succeeded("addInput"), failure.inputsAdded);
            EXPECT_EQ(calls("startRunning"), failure.started ? 1 : 0);
            expectBalancedConfiguration();
            EXPECT_EQ(log.messages(google::GLOG_ERROR), failure.errorLines);
            // A video output marks the shared description with its pixel format when it is made.
            const auto* const cameraSettings = dynamic_cast<const Koros::IVideoCaptureSettings*>(camera.settings.get());
            // Both sides are booleans: the description must read BGRA exactly when the video
            // output was made.
            EXPECT_EQ(cameraSettings->GetFormatCodec()->GetPixelFormat() == Pellix::PIX_FMT_BGRA, failure.videoOutputMade);
            session->shutdown();
            // A session that reached the platform's start reports its stop from a notification,
            // which must be waited for. One that never started reports it within shutdown.
            if (failure.started) {
                ASSERT_TRUE(recorder.waitForStopped());
            }
            recorder.forgetProviders();
        }
        // Checked after the session is gone, so a second report from the destructor would be
        // counted too.
        EXPECT_EQ(recorder.stopped().size(), 1u);
    }
    simulation().clearFaults();
}

// Inputs are added within a begun and committed configuration, one for each medium, while the
// devices are locked and given their formats only once the session runs.
TEST_F(CaptureSessionTest, ConfiguresInputsBeforeTheStartAndDevicesAfterIt)
{
    createWithCameraAndMicrophone();
    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted());
    EXPECT_TRUE(m_recorder.errors().empty());

    const std::vector<std::string> order = {"beginConfiguration", "setSessionPreset", "addInput", "commitConfiguration",
                                            "startRunning", "lockForConfiguration", "setActiveFormat",
                                            "setActiveVideoMinFrameDuration", "unlockForConfiguration"};
    std::vector<std::string> seen;
    for (const KorosPlatform::ConfigurationCall& call : simulation().configurationLog()) {
        // Methods outside the list are ignored and a method that repeats directly is kept once, so
        // two addInput calls in a row would read as one. The sequence shows the order of the
        // phases, not the number of calls.
        if (std::find(order.begin(), order.end(), call.method) != order.end() && (seen.empty() || seen.back() != call.method)) {
            seen.push_back(call.method);
        }
    }
    // The configuration block appears twice, for audio and then for video. After the start each
    // device has a lock and unlock of its own, and only the camera gets a frame duration.
    EXPECT_EQ(seen, (std::vector<std::string>{"beginConfiguration", "setSessionPreset", "addInput", "commitConfiguration",
                                              "beginConfiguration", "setSessionPreset", "addInput", "commitConfiguration",
                                              "startRunning", "lockForConfiguration", "setActiveFormat",
                                              "unlockForConfiguration", "lockForConfiguration", "setActiveFormat",
                                              "setActiveVideoMinFrameDuration", "unlockForConfiguration"}));
    EXPECT_EQ(callsOf("setActiveFormat"), (std::vector<std::string>{"mic soun 48000 Hz 2 ch", "cam vide 640x480"}));
    EXPECT_EQ(callsOf("setActiveVideoMinFrameDuration"), (std::vector<std::string>{"cam 1/30"}));
    // The leading space stands where a device ID would be, because the preset is set on the
    // session.
    const std::string high = std::string(" ") + AVCaptureSessionPresetHigh->UTF8String();
    EXPECT_EQ(callsOf("setSessionPreset"), (std::vector<std::string>{high, high}));
    expectBalancedConfiguration();
}

// The preset is a wish, not a condition: when the platform says it cannot be set, the setter is
// not called at all, and both inputs are still added without an error.
TEST_F(CaptureSessionTest, ARefusedPresetKeepsTheCurrentOneAndGoesOn)
{
    simulation().setFault(Fault::CanSetSessionPresetRefused, true);
    createWithCameraAndMicrophone();
    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted());
    EXPECT_TRUE(m_recorder.errors().empty());
    EXPECT_EQ(calls("setSessionPreset"), 0);
    EXPECT_EQ(calls("addInput"), 2);
    expectBalancedConfiguration();
    simulation().clearFaults();
}

// The duration is the reciprocal of the rate: 50/3 frames a second give 3/50 of a second, and 25/1
// gives 1/25. Using a fraction keeps the first one exact, which rounding to whole frames would
// not.
TEST_F(CaptureSessionTest, TheMinimumFrameDurationIsOneFramePeriodOfTheChosenRate)
{
    struct Case {
        boost::rational<long long> rate;
        std::string duration;
    };
    for (const Case& test : {Case{{50, 3}, "cam 3/50"}, Case{{25, 1}, "cam 1/25"}}) {
        SCOPED_TRACE(test.duration);
        simulation().clearConfigurationLog();
        SessionRecorder recorder;
        {
            const HostUnit unit = Unit("cam", CaptureType::CAPTURE_VIDEO, 1);
            auto* const settings = dynamic_cast<Koros::IVideoCaptureSettings*>(unit.settings.get());
            ASSERT_NE(settings, nullptr);
            // The rate is set on the settings object that the unit shares with the session, before
            // the session is made.
            settings->SetFrameRate(test.rate);
            const std::vector<HostUnit> units = {unit};
            const SP<ICaptureSession> session = CaptureSession::Create(Initializer(units));
            session->run(&recorder);
            EXPECT_TRUE(recorder.errors().empty());
            // The log can be read at once because the device has been configured by the time run
            // returns.
            EXPECT_EQ(callsOf("setActiveVideoMinFrameDuration"), std::vector<std::string>{test.duration});
            recorder.forgetProviders();
        }
    }
}

// Follows one video and one audio buffer from the platform outputs through the splitters to
// consumers that subscribed via the reported providers.
TEST_F(CaptureSessionTest, StartedSessionsHandOutProvidersThatDeliverTheCapturedMedia)
{
    createWithCameraAndMicrophone();
    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted());
    const auto started = m_recorder.started()[0];
    EXPECT_NE(started.thread, std::this_thread::get_id());
    ASSERT_TRUE(started.audio);
    ASSERT_TRUE(started.video);
    EXPECT_FALSE(started.audio->IsFake());

    NiceMock<MockStreamObserver<IDataAudio>> audioObserver;
    NiceMock<MockStreamObserver<IDataVideo>> videoObserver;
    const SP<Pellix::Proc::IStreamAudio> audio = started.audio->GetStream("audio", &audioObserver);
    const SP<Pellix::Proc::IStreamVideo> video = started.video->GetStream("video", &videoObserver);
    ASSERT_TRUE(audio);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetFormatCodec()->GetPixelFormat(), Pellix::PIX_FMT_BGRA);

    // The expectations are set before the buffers are pushed, as a mock requires. The frame must
    // have the buffer's 640 x 480 pixels and a pixel aspect of 1:1.
    EXPECT_CALL(videoObserver, OnFrame(testing::_)).WillOnce([](const SP<const IDataVideo>& frame) {
        EXPECT_EQ(frame->GetFrameInfo(), (Pellix::Conf::FrameInfo{640, 480, 1, 1}));
    });
    EXPECT_CALL(audioObserver, OnFrame(testing::_)).Times(1);
    KorosPlatform::VideoBufferSpec frame;
    frame.width = 640;
    frame.height = 480;
    EXPECT_TRUE(simulation().pushVideoSampleBuffer(KorosPlatform::MakeVideoSampleBuffer(frame).get()));
    KorosPlatform::AudioBufferSpec sound;
    // Audio is gathered until 10 ms are reached, so this duration is just enough for one buffer to
    // give one frame; a shorter one would be held back.
    sound.duration = CMTimeMake(10, 1000);
    EXPECT_TRUE(simulation().pushAudioSampleBuffer(KorosPlatform::MakeAudioSampleBuffer(sound).get()));

    // Set before the shutdown, and due before the test body ends: the observers are checked when
    // they are destroyed there, ahead of TearDown destroying the session.
    EXPECT_CALL(videoObserver, OnTerminate());
    EXPECT_CALL(audioObserver, OnTerminate());
    m_session->shutdown();
    ASSERT_TRUE(m_recorder.waitForStopped());
}

// Without a run there is no platform notification to wait for, so shutdown itself reports the stop
// and the platform is not asked to stop. The second call adds no report.
TEST_F(CaptureSessionTest, ShutdownOfASessionThatNeverRanReportsTheStopOnTheCallingThread)
{
    createWithCameraAndMicrophone();
    m_session->RegisterEventHandler(&m_recorder);
    m_session->shutdown();
    m_session->shutdown();
    const auto stopped = m_recorder.stopped();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls("stopRunning"), 0);
}

// Here shutdown only asks the platform to stop, and the report follows on another thread. A
// further shutdown and the destruction afterwards add neither a report nor a second stopRunning.
TEST_F(CaptureSessionTest, ARunningSessionReportsItsStopOnceFromThePlatformsNotification)
{
    createWithCameraAndMicrophone();
    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted());
    m_session->shutdown();
    ASSERT_TRUE(m_recorder.waitForStopped());
    EXPECT_NE(m_recorder.stopped()[0].thread, std::this_thread::get_id());
    m_session->shutdown();
    m_recorder.forgetProviders();
    m_session.reset();
    EXPECT_EQ(m_recorder.stopped().size(), 1u);
    EXPECT_EQ(calls("stopRunning"), 1);
}

// No shutdown comes first, so the destructor has to do its work: it reports the stop on the thread
// that drops the last handle, before reset returns.
TEST_F(CaptureSessionTest, DestroyingARunningSessionReportsTheStopAndTerminatesItsStreams)
{
    createWithCameraAndMicrophone();
    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted());
    NiceMock<MockStreamObserver<IDataVideo>> videoObserver;
    // This handle keeps the stream alive beyond the session, so its terminated state can still be
    // read at the end.
    SP<Pellix::Proc::IStreamVideo> video = m_recorder.started()[0].video->GetStream("video", &videoObserver);
    m_recorder.forgetProviders();
    EXPECT_CALL(videoObserver, OnTerminate());

    m_session.reset();
    const auto stopped = m_recorder.stopped();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(video->IsTerminated());
}

// Two shutdowns, the platform's notification and the destructor can each be the one to report the
// stop, and exactly one of them may. Repeating the round gives the threads the chance to meet in
// different orders.
TEST_F(CaptureSessionTest, StopReportsRaceToBeReportedExactlyOnce)
{
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        SessionRecorder recorder;
        {
            const std::vector<HostUnit> units = {Unit("mic", CaptureType::CAPTURE_AUDIO), Unit("cam", CaptureType::CAPTURE_VIDEO)};
            SP<ICaptureSession> session = CaptureSession::Create(Initializer(units));
            session->run(&recorder);
            std::thread first([&] { session->shutdown(); });
            std::thread second([&] { session->shutdown(); });
            first.join();
            second.join();
            // Even rounds destroy the session once the report has arrived; odd rounds destroy it
            // right after the two shutdowns, when the notification may still be on its way.
            if (round % 2 == 0) {
                // The stopped notification and the destructor race each other.
                recorder.waitForStopped();
            }
            recorder.forgetProviders();
            session.reset();
        }
        EXPECT_EQ(recorder.stopped().size(), 1u);
    }
}

// The single stop report belongs to the session, not to each run. A second run works and brings
// new providers, but its shutdown stays silent, so the test does not wait for a stop there and
// compares the total after the destruction.
TEST_F(CaptureSessionTest, ASecondRunReplacesTheProvidersAndNeverReportsTheStopAgain)
{
    createWithCameraAndMicrophone();
    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted(1));
    m_session->shutdown();
    ASSERT_TRUE(m_recorder.waitForStopped());

    m_session->run(&m_recorder);
    // The argument is the total number of starts since the recorder was made, not the number still
    // to come.
    ASSERT_TRUE(m_recorder.waitForStarted(2));
    const auto started = m_recorder.started();
    // The first run's providers are still held here, so different addresses really mean different
    // objects and not reused memory.
    EXPECT_NE(started[0].audio.get(), started[1].audio.get());
    EXPECT_NE(started[0].video.get(), started[1].video.get());
    EXPECT_EQ(calls("startRunning"), 2);
    m_session->shutdown();
    m_recorder.forgetProviders();
    m_session.reset();
    EXPECT_EQ(m_recorder.stopped().size(), 1u);
}

// A runtime error is only passed on: the session does not stop by itself, and the decision to shut
// it down is left to the observer.
TEST_F(CaptureSessionTest, RuntimeErrorsArePassedOnFromTheNotificationQueue)
{
    createWithCameraAndMicrophone();
    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted());
    simulation().postRuntimeError();
    ASSERT_TRUE(m_recorder.waitForErrors());
    const auto errors = m_recorder.errors();
    EXPECT_EQ(errors[0].error, ICaptureSessionObserver::RUNTIME_ERROR);
    EXPECT_NE(errors[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls("stopRunning"), 0);
}

// A null observer is accepted, and one registered while the session runs still receives the stop.
TEST_F(CaptureSessionTest, RunWithoutAnObserverStillRuns)
{
    createWithCameraAndMicrophone();
    m_session->run(nullptr);
    EXPECT_EQ(calls("startRunning"), 1);
    m_session->RegisterEventHandler(&m_recorder);
    m_session->shutdown();
    ASSERT_TRUE(m_recorder.waitForStopped());
}

// A second thread posts runtime errors without pause while sessions are made and destroyed, so
// that notifications fall into each stage of a session's life, its destructor included.
TEST_F(CaptureSessionTest, NoHandlerReachesASessionBeingDestroyed)
{
    std::atomic<bool> done{false};
    std::thread poster([&] {
        while (!done.load()) {
            simulation().postRuntimeError();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 30; ++round) {
        SessionRecorder recorder;
        {
            const std::vector<HostUnit> units = {Unit("cam", CaptureType::CAPTURE_VIDEO)};
            SP<ICaptureSession> session = CaptureSession::Create(Initializer(units));
            session->run(&recorder);
            session->shutdown();
            recorder.forgetProviders();
            // Once this returns no handler may still be running for the session, because the
            // recorder it reports to goes next.
            session.reset();
        }
        // The recorder dies here; a handler still running would write into it.
    }
    // The poster uses this flag by reference, so it is told to end and joined before the flag goes
    // out of scope.
    done.store(true);
    poster.join();
}

// Dropping the last handle inside the session's own handler must not destroy what that handler is
// still using, so the platform objects have to be released later, after it has returned.
TEST_F(CaptureSessionTest, TheLastHandleMayBeDroppedInsideTheSessionsOwnNotifications)
{
    createWithCameraAndMicrophone();
    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted());
    m_recorder.forgetProviders();

    // From here on only the stopped notification, on the session's queue, touches the handle.
    SP<ICaptureSession> handed = std::move(m_session);
    // The calls below go through a plain pointer, because the handle is emptied on another thread
    // while shutdown may still be in progress.
    ICaptureSession* const session = handed.get();
    std::atomic<bool> released{false};
    std::atomic<std::int64_t> releasedObjects{0};
    m_recorder.onStopped([&] {
        const std::int64_t before = NSObject::liveObjectCount();
        handed.reset();
        // Still inside the session's own handler: none of its platform objects may be gone yet.
        releasedObjects.store(before - NSObject::liveObjectCount());
        // Stored last, so whoever sees true also sees the number stored just before it.
        released.store(true);
    });
    session->shutdown();
    ASSERT_TRUE(m_recorder.waitForStopped());
    // The stop report does not by itself say that the callback has finished, so the flag is polled
    // as well, for at most 2000 sleeps of 1 ms.
    for (int attempt = 0; attempt < 2000 && !released.load(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(released.load());
    EXPECT_EQ(releasedObjects.load(), 0);
    // The fixture's teardown waits until every platform object of the session is gone.
}

// The observer drops the last handle while run is still on the stack. The session must stay alive
// until run returns, and its destruction then reports the one stop that is counted below.
TEST_F(CaptureSessionTest, TheLastHandleMayBeDroppedInsideAConfigurationError)
{
    simulation().setFault(Fault::CanAddOutputRefused, true);
    createWithCameraAndMicrophone();
    // Starts as true so that the test also fails if the error callback is never called.
    bool destroyedInside = true;
    m_recorder.onError([&] {
        m_session.reset();
        // A destroyed session would have reported its stop by now.
        destroyedInside = !m_recorder.stopped().empty();
    });
    // The member is emptied in the middle of run, so the call is made through a pointer taken
    // beforehand and not used again afterwards.
    ICaptureSession* const session = m_session.get();
    session->run(&m_recorder);
    EXPECT_FALSE(destroyedInside);
    EXPECT_EQ(m_recorder.errors().size(), 1u);
    EXPECT_EQ(m_recorder.stopped().size(), 1u);
    EXPECT_FALSE(m_session);
    simulation().clearFaults();
}

} // namespace
