// Streams of the splitters a second run made or replaced (found by the session churn stress test: the
// host's streams from the first start were never terminated when a second run replaced their
// splitters, and those handed out after a restart not even when the session was destroyed).

#include "SessionRecorder.h"
#include "SimulatedCapture.h"

#include "CaptureAVF/CaptureSession/CaptureSession.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Koros::CaptureType;
using Koros::AVF::CaptureSession;
using KorosTest::SessionRecorder;
using Pellix::SP;

template<class D>
class TerminationCounter : public Koros::ICaptureStreamObserver<D> {
public:
    void OnFrame(const SP<const D>& /*frame*/) override {}
    void OnFrameSkipped(const SP<const D>& /*frame*/) override {}
    void OnDecodeError() override {}
    void OnTerminate() override { ++m_terminations; }

    int terminations() const { return m_terminations; }

private:
    std::atomic<int> m_terminations{0};
};

class SecondRunStreamsTest : public KorosTest::SimulatedCaptureTest {
protected:
    void SetUp() override
    {
        KorosTest::SimulatedCaptureTest::SetUp();
        m_session = CaptureSession::Create(
            Initializer({Unit("mic", CaptureType::CAPTURE_AUDIO), Unit("cam", CaptureType::CAPTURE_VIDEO)}));
    }

    void TearDown() override
    {
        m_audio.reset();
        m_video.reset();
        m_session.reset();
        m_recorder.forgetProviders();
        KorosTest::SimulatedCaptureTest::TearDown();
    }

    // Streams of the providers the `index`-th start handed over.
    void takeStreams(std::size_t index)
    {
        const SessionRecorder::Started started = m_recorder.started().at(index);
        m_audio = started.audio->GetStream("second-run", &m_audioCounter);
        m_video = started.video->GetStream("second-run", &m_videoCounter);
        ASSERT_TRUE(m_audio);
        ASSERT_TRUE(m_video);
    }

    SP<Koros::ICaptureSession> m_session;
    SessionRecorder m_recorder;
    TerminationCounter<Pellix::Proc::IDataAudio> m_audioCounter;
    TerminationCounter<Pellix::Proc::IDataVideo> m_videoCounter;
    SP<Pellix::Proc::IStreamAudio> m_audio;
    SP<Pellix::Proc::IStreamVideo> m_video;
};

TEST_F(SecondRunStreamsTest, StreamsOfSplittersASecondRunReplacedEndWithTheStop)
{
    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted(1));
    takeStreams(0);

    // Still running: no second start, the host keeps the first providers.
    m_session->run(&m_recorder);
    m_session->shutdown();
    ASSERT_TRUE(m_recorder.waitForStopped());

    EXPECT_EQ(m_audioCounter.terminations(), 1);
    EXPECT_EQ(m_videoCounter.terminations(), 1);
    EXPECT_TRUE(m_audio->IsTerminated());
    EXPECT_TRUE(m_video->IsTerminated());
}

TEST_F(SecondRunStreamsTest, StreamsHandedOutAfterTheStopWasReportedEndWithTheSession)
{
    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted(1));
    m_session->shutdown();
    ASSERT_TRUE(m_recorder.waitForStopped());

    m_session->run(&m_recorder);
    ASSERT_TRUE(m_recorder.waitForStarted(2));
    takeStreams(1);
    m_session->shutdown();
    m_session.reset();

    EXPECT_EQ(m_recorder.stopped().size(), 1u);
    EXPECT_EQ(m_audioCounter.terminations(), 1);
    EXPECT_EQ(m_videoCounter.terminations(), 1);
    EXPECT_TRUE(m_video->IsTerminated());
}

} // namespace
