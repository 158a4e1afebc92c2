// What a host may do from inside its own stream callbacks: drop its last session handle, release the
// stream being called, release other streams of the same or the other medium. Each case must end
// without a deadlock, a use of a destroyed object or (under ThreadSanitizer) a lock-order inversion.

#include "Interleaving.h"
#include "SessionRecorder.h"
#include "SimulatedCapture.h"

#include "CaptureAVF/CaptureSession/CaptureSession.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using Koros::CaptureType;
using Koros::AVF::CaptureSession;
using KorosTest::FinishOrStop;
using KorosTest::SessionRecorder;
using KorosTest::Signal;
using Pellix::SP;
using Pellix::Proc::IDataAudio;
using Pellix::Proc::IDataVideo;
using Pellix::Proc::IStreamAudio;
using Pellix::Proc::IStreamVideo;

// A host consumer whose callbacks run what the test gives them, each callback under the consumer's own
// lock as a host guards its state (recursive, since a callback may lead to a nested one); counts what it
// received.
template<class D>
class ScriptedConsumer : public Koros::ICaptureStreamObserver<D> {
public:
    void OnFrame(const SP<const D>& /*frame*/) override
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ++m_frames;
        run(m_onFrame);
    }
    void OnFrameSkipped(const SP<const D>& /*frame*/) override {}
    void OnDecodeError() override {}
    void OnTerminate() override
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ++m_terminations;
        run(m_onTerminate);
    }

    void onFrame(std::function<void()> hook)
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_onFrame = std::move(hook);
    }
    void onTerminate(std::function<void()> hook)
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_onTerminate = std::move(hook);
    }
    int frames() const { return m_frames; }
    int terminations() const { return m_terminations; }

private:
    // A hook runs once: the first callback of its kind takes it.
    static void run(std::function<void()>& hook)
    {
        std::function<void()> taken;
        taken.swap(hook);
        if (taken) {
            taken();
        }
    }

    std::recursive_mutex m_mutex;
    std::function<void()> m_onFrame;
    std::function<void()> m_onTerminate;
    std::atomic<int> m_frames{0};
    std::atomic<int> m_terminations{0};
};

class ReleaseInsideCallbacksTest : public KorosTest::SimulatedCaptureTest {
protected:
    void SetUp() override
    {
        KorosTest::SimulatedCaptureTest::SetUp();
        m_session = CaptureSession::Create(
            Initializer({Unit("mic", CaptureType::CAPTURE_AUDIO), Unit("cam", CaptureType::CAPTURE_VIDEO)}));
        m_session->run(&m_recorder);
        ASSERT_TRUE(m_recorder.waitForStarted());
        const SessionRecorder::Started started = m_recorder.started().at(0);
        m_audioProvider = started.audio;
        m_videoProvider = started.video;
        m_recorder.forgetProviders();
    }

    void TearDown() override
    {
        m_audioProvider.reset();
        m_videoProvider.reset();
        if (m_session) {
            m_session->shutdown();
            m_recorder.waitForStopped();
            m_session.reset();
        }
        KorosTest::SimulatedCaptureTest::TearDown();
    }

    static bool pushVideoFrame()
    {
        KorosPlatform::VideoBufferSpec frame;
        frame.width = 640;
        frame.height = 480;
        return simulation().pushVideoSampleBuffer(KorosPlatform::MakeVideoSampleBuffer(frame).get());
    }

    static bool pushAudioBuffer()
    {
        KorosPlatform::AudioBufferSpec sound;
        sound.duration = CMTimeMake(10, 1000);
        return simulation().pushAudioSampleBuffer(KorosPlatform::MakeAudioSampleBuffer(sound).get());
    }

    // Pushes one audio buffer and one video frame at once and runs `inAudio` and `inVideo` inside the first
    // callbacks of `audio` and `video`, once both queues are inside them.
    template<class AudioConsumer, class VideoConsumer>
    static void WhileBothQueuesAreInACallback(AudioConsumer& audio, std::function<void()> inAudio,
                                              VideoConsumer& video, std::function<void()> inVideo, const char* what)
    {
        Signal audioInCallback;
        Signal videoInCallback;
        audio.onFrame([&] {
            audioInCallback.raise();
            EXPECT_TRUE(videoInCallback.wait());
            inAudio();
        });
        video.onFrame([&] {
            videoInCallback.raise();
            EXPECT_TRUE(audioInCallback.wait());
            inVideo();
        });
        std::future<void> scenario = std::async(std::launch::async, [] {
            std::thread audioPusher([] { EXPECT_TRUE(pushAudioBuffer()); });
            std::thread videoPusher([] { EXPECT_TRUE(pushVideoFrame()); });
            audioPusher.join();
            videoPusher.join();
        });
        FinishOrStop(scenario, what);
    }

    SP<Koros::ICaptureSession> m_session;
    SessionRecorder m_recorder;
    SP<Koros::IStreamProvider<IStreamAudio>> m_audioProvider;
    SP<Koros::IStreamProvider<IStreamVideo>> m_videoProvider;
};

TEST_F(ReleaseInsideCallbacksTest, TheLastSessionHandleDroppedInsideAFrameCallbackEndsTheSessionOnce)
{
    ScriptedConsumer<IDataVideo> consumer;
    SP<IStreamVideo> stream = m_videoProvider->GetStream("video", &consumer);
    ASSERT_TRUE(stream);
    consumer.onFrame([this] { m_session.reset(); });

    ASSERT_TRUE(pushVideoFrame());
    ASSERT_TRUE(m_recorder.waitForStopped());

    EXPECT_EQ(consumer.frames(), 1);
    EXPECT_EQ(m_recorder.stopped().size(), 1u);
    EXPECT_EQ(consumer.terminations(), 1);
    stream.reset();
}

// Both capture queues are inside a consumer's callback. The video one drops the last session handle,
// whose destruction terminates the audio splitter and so waits for the audio pass; the audio one releases
// the video stream whose callback is running, and so waits for that callback to return.
TEST_F(ReleaseInsideCallbacksTest, TheLastSessionHandleDroppedInAVideoCallbackWhileAnAudioCallbackReleasesThatStream)
{
    ScriptedConsumer<IDataAudio> audioConsumer;
    ScriptedConsumer<IDataVideo> videoConsumer;
    const SP<IStreamAudio> audio = m_audioProvider->GetStream("audio", &audioConsumer);
    SP<IStreamVideo> video = m_videoProvider->GetStream("video", &videoConsumer);
    ASSERT_TRUE(audio && video);

    WhileBothQueuesAreInACallback(
        audioConsumer, [&] { video.reset(); }, videoConsumer, [&] { m_session.reset(); },
        "a session destroyed from a video callback while an audio callback releases its stream");

    ASSERT_TRUE(m_recorder.waitForStopped());
    EXPECT_EQ(m_recorder.stopped().size(), 1u);
    EXPECT_FALSE(video);
    EXPECT_EQ(videoConsumer.terminations(), 0);
    EXPECT_EQ(audioConsumer.terminations(), 1);
}

// A consumer that owns its stream: it subscribes and releases under its own lock, as a host guards the
// handle it keeps.
template<class T>
class OwningConsumer : public Koros::ICaptureStreamObserver<Koros::StreamData<T>> {
public:
    enum class ReleaseIn { Frame, Termination, Never };

    explicit OwningConsumer(ReleaseIn releaseIn) : m_releaseIn(releaseIn) {}

    using Data = Koros::StreamData<T>;

    bool subscribe(Koros::IStreamProvider<T>& provider)
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_stream = provider.GetStream("owned", this);
        return static_cast<bool>(m_stream);
    }
    void OnFrame(const SP<const Data>& /*frame*/) override
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ++m_frames;
        if (m_releaseIn == ReleaseIn::Frame) {
            m_stream.reset();
        }
    }
    void OnFrameSkipped(const SP<const Data>& /*frame*/) override {}
    void OnDecodeError() override {}
    void OnTerminate() override
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ++m_terminations;
        if (m_releaseIn == ReleaseIn::Termination) {
            m_stream.reset();
        }
    }

    void release()
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_stream.reset();
    }
    int frames() const { return m_frames; }
    int terminations() const { return m_terminations; }
    bool holdsStream()
    {
        const std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return static_cast<bool>(m_stream);
    }

private:
    const ReleaseIn m_releaseIn;
    std::recursive_mutex m_mutex;
    SP<T> m_stream;
    std::atomic<int> m_frames{0};
    std::atomic<int> m_terminations{0};
};

TEST_F(ReleaseInsideCallbacksTest, AStreamReleasedInsideItsOwnCallbacksHearsNothingMore)
{
    using Consumer = OwningConsumer<IStreamVideo>;
    Consumer inFrame(Consumer::ReleaseIn::Frame);
    Consumer inTermination(Consumer::ReleaseIn::Termination);
    ASSERT_TRUE(inFrame.subscribe(*m_videoProvider));
    ASSERT_TRUE(inTermination.subscribe(*m_videoProvider));

    ASSERT_TRUE(pushVideoFrame());
    ASSERT_TRUE(pushVideoFrame());
    m_session->shutdown();
    ASSERT_TRUE(m_recorder.waitForStopped());

    EXPECT_EQ(inFrame.frames(), 1);
    EXPECT_EQ(inFrame.terminations(), 0);
    EXPECT_EQ(inTermination.frames(), 2);
    EXPECT_EQ(inTermination.terminations(), 1);
    EXPECT_FALSE(inFrame.holdsStream());
    EXPECT_FALSE(inTermination.holdsStream());
}

TEST_F(ReleaseInsideCallbacksTest, AnEarlierStreamReleasedFromALaterStreamsCallbackIsNotCalledAgain)
{
    OwningConsumer<IStreamVideo> earlier(OwningConsumer<IStreamVideo>::ReleaseIn::Never);
    OwningConsumer<IStreamAudio> earlierAudio(OwningConsumer<IStreamAudio>::ReleaseIn::Never);
    ASSERT_TRUE(earlier.subscribe(*m_videoProvider));
    ASSERT_TRUE(earlierAudio.subscribe(*m_audioProvider));
    ScriptedConsumer<IDataVideo> laterInFrame;
    ScriptedConsumer<IDataAudio> laterInTermination;
    const SP<IStreamVideo> laterStream = m_videoProvider->GetStream("later", &laterInFrame);
    const SP<IStreamAudio> laterAudioStream = m_audioProvider->GetStream("later", &laterInTermination);
    ASSERT_TRUE(laterStream && laterAudioStream);
    laterInFrame.onFrame([&] { earlier.release(); });
    laterInTermination.onTerminate([&] { earlierAudio.release(); });

    ASSERT_TRUE(pushVideoFrame());
    ASSERT_TRUE(pushVideoFrame());
    m_session->shutdown();
    ASSERT_TRUE(m_recorder.waitForStopped());

    EXPECT_EQ(earlier.frames(), 1);
    EXPECT_EQ(earlier.terminations(), 0);
    EXPECT_EQ(laterInFrame.frames(), 2);
    EXPECT_EQ(laterInFrame.terminations(), 1);
    EXPECT_EQ(earlierAudio.terminations(), 1);
    EXPECT_EQ(laterInTermination.terminations(), 1);
}

// Each queue, inside a callback, releases a stream of the other medium that is not being called: neither
// release has a callback to wait for, so neither may wait for the other queue's pass.
TEST_F(ReleaseInsideCallbacksTest, StreamsOfTheOtherMediumReleasedFromBothQueuesAtOnce)
{
    ScriptedConsumer<IDataAudio> audioReleaser;
    ScriptedConsumer<IDataAudio> audioIdle;
    ScriptedConsumer<IDataVideo> videoReleaser;
    ScriptedConsumer<IDataVideo> videoIdle;
    const SP<IStreamAudio> audioReleasing = m_audioProvider->GetStream("releasing", &audioReleaser);
    SP<IStreamAudio> audioReleased = m_audioProvider->GetStream("released", &audioIdle);
    const SP<IStreamVideo> videoReleasing = m_videoProvider->GetStream("releasing", &videoReleaser);
    SP<IStreamVideo> videoReleased = m_videoProvider->GetStream("released", &videoIdle);
    ASSERT_TRUE(audioReleasing && audioReleased && videoReleasing && videoReleased);

    WhileBothQueuesAreInACallback(
        audioReleaser, [&] { videoReleased.reset(); }, videoReleaser, [&] { audioReleased.reset(); },
        "cross-medium releases from both capture queues");

    EXPECT_FALSE(audioReleased);
    EXPECT_FALSE(videoReleased);
    EXPECT_EQ(videoIdle.terminations(), 0);
    EXPECT_EQ(audioIdle.terminations(), 0);
}

} // namespace
