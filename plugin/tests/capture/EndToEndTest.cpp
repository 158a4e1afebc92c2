/*
 * Loads the plug-in, obtains its monitor and session factories through a registry, and records a
 * simulated camera and microphone until both have delivered five frames. Frames travel from the
 * session through the two host streams into consumers, which lock their data because the test
 * thread waits on it and reads it. The session is shut down and its stop awaited before the
 * recorded media is checked. Streams and session are then released inside the library's scope, and
 * the live object count must return to its starting value.
 */
#include "SessionRecorder.h"

#include <Conf/FrameInfo.h>
#include <Interfaces/BackEndLibrary.h>
#include <Interfaces/CaptureRegistry.h>
#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/IDeviceMonitor.h>
#include <Interfaces/IStreamProvider.h>
#include <PixFmt.h>
#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>
#include <Proc/ImplNames.h>
#include <Time/MonotonicChronometer.h>

#include <Platform/Foundation/NSObject.h>
#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Koros::CaptureType;
using Koros::ICaptureDevice;
using Koros::ICaptureSettings;
using Pellix::SP;
using Pellix::Proc::IDataAudio;
using Pellix::Proc::IDataVideo;
using HostUnit = Koros::CaptureUnit<ICaptureDevice, ICaptureSettings>;

// Keeps what a host consumer receives and lets the test wait for enough of it.
template<class D>
class Consumer : public Koros::ICaptureStreamObserver<D> {
public:
    // Stores the shared pointer, so the frame stays alive after the callback and can be checked
    // once the session has stopped.
    void OnFrame(const SP<const D>& frame) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(frame);
        m_changed.notify_all();
    }
    void OnFrameSkipped(const SP<const D>&) override {}
    // Wakes nobody, since the only wait in this class is for frames; the count is read after the
    // stop.
    void OnDecodeError() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_decodeErrors;
    }
    void OnTerminate() override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_terminations;
        m_changed.notify_all();
    }

    // Returns false if fewer than count frames have arrived after 20 seconds. The predicate is
    // tested before sleeping, so frames that came earlier count: with 5 stored, a wait for 5
    // returns at once.
    bool waitForFrames(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_frames.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can walk through it without holding the
    // mutex.
    std::vector<SP<const D>> frames() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    int terminations() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_terminations;
    }
    int decodeErrors() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_decodeErrors;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SP<const D>> m_frames;
    int m_terminations = 0;
    int m_decodeErrors = 0;
};

// Returns the first device with this ID among those listed for audio and video, or null if there
// is none; callers must check before use.
SP<ICaptureDevice> DeviceWithID(const SP<Koros::IDeviceMonitor>& monitor, const std::string& id)
{
    for (const SP<ICaptureDevice>& device : monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO)) {
        if (device->GetID() == id) {
            return device;
        }
    }
    return nullptr;
}

TEST(EndToEndTest, ASessionFromTheLoadedPlugInDeliversLiveMediaToHostStreams)
{
    KorosPlatform::Simulation& simulation = KorosPlatform::Simulation::instance();
    // Clears the shared simulation first, so the baseline count below is taken from a reset state.
    simulation.reset();
    const std::int64_t liveObjects = NSObject::liveObjectCount();
    // The recorder and both consumers live outside the inner block because the session and streams
    // call them, and their results are still read after it.
    KorosTest::SessionRecorder recorder;
    Consumer<IDataVideo> video;
    Consumer<IDataAudio> audio;
    {
        // Declared first in the block and so destroyed last, after the registry, factories,
        // devices and session obtained through it.
        const Koros::BackEndLibrary library(KOROS_PLUGIN_PATH);
        Koros::CaptureRegistry registry;
        library.RegisterInto(registry);
        const Koros::DeviceMonitorFactory monitorFactory = registry.GetDeviceMonitorFactory(Pellix::Proc::ImplNames::AV_FOUNDATION);
        const Koros::CaptureSessionFactory sessionFactory = registry.GetCaptureSessionFactory(Pellix::Proc::ImplNames::AV_FOUNDATION);
        // Both lookups must yield a callable factory; calling an empty one would throw instead of
        // failing with a clear message.
        ASSERT_TRUE(monitorFactory);
        ASSERT_TRUE(sessionFactory);

        // The empty pointer creates a monitor without a listener; the test only asks for the
        // current devices.
        const SP<Koros::IDeviceMonitor> monitor = monitorFactory(SP<Koros::IDeviceListener>());
        const SP<ICaptureDevice> camera = DeviceWithID(monitor, "sim-camera-0");
        const SP<ICaptureDevice> microphone = DeviceWithID(monitor, "sim-microphone-0");
        ASSERT_TRUE(camera);
        ASSERT_TRUE(microphone);
        SP<ICaptureSettings> cameraSetting;
        for (const SP<ICaptureSettings>& setting : camera->GetAvailableSettings(CaptureType::CAPTURE_VIDEO)) {
            // The size check on each frame below depends on this choice: 640x480 here must come
            // out as 640 and 480 there.
            if (setting->GetDisplayName() == "640x480") {
                cameraSetting = setting;
            }
        }
        ASSERT_TRUE(cameraSetting);
        // The microphone takes its first audio setting; at(0) throws if the list is empty.
        const std::vector<HostUnit> units = {
            HostUnit(camera, cameraSetting),
            HostUnit(microphone, microphone->GetAvailableSettings(CaptureType::CAPTURE_AUDIO).at(0)),
        };
        SP<Koros::ICaptureSession> session = sessionFactory(Koros::CaptureSessionInitializer{
            units, Koros::SystemSettings(), std::make_shared<Pellix::Time::MonotonicChronometer>()});
        ASSERT_TRUE(session);

        SP<Pellix::Proc::IStreamAudio> audioStream;
        SP<Pellix::Proc::IStreamVideo> videoStream;
        // Taking the streams inside the notification means no frame is missed.
        recorder.onStarted([&](const KorosTest::SessionRecorder::Started& started) {
            audioStream = started.audio->GetStream("audio", &audio);
            videoStream = started.video->GetStream("video", &video);
        });
        // The handler above has to be set before this call, because it takes the streams when the
        // session reports its start.
        session->run(&recorder);
        // The streams are assigned in the notification, so they may be read only after this wait.
        ASSERT_TRUE(recorder.waitForStarted());
        ASSERT_TRUE(videoStream);
        ASSERT_TRUE(audioStream);
        EXPECT_TRUE(recorder.errors().empty());

        // Five frames give at least four pairs for the timestamp comparison below.
        ASSERT_TRUE(video.waitForFrames(5));
        ASSERT_TRUE(audio.waitForFrames(5));
        session->shutdown();
        // The stop must have been reported before the termination counts are compared, since each
        // stream has to end exactly once.
        ASSERT_TRUE(recorder.waitForStopped());
        EXPECT_EQ(video.terminations(), 1);
        EXPECT_EQ(audio.terminations(), 1);
        EXPECT_EQ(video.decodeErrors(), 0);

        const auto frames = video.frames();
        for (std::size_t index = 0; index < frames.size(); ++index) {
            EXPECT_EQ(frames[index]->GetFrameInfo(), (Pellix::Conf::FrameInfo{640, 480, 1, 1}));
            EXPECT_EQ(frames[index]->GetPixelFormat(), Pellix::PIX_FMT_BGRA);
            EXPECT_EQ(frames[index]->GetDuration(), 33333);
            // The first frame has no predecessor, and index - 1 would wrap around for the unsigned
            // 0. Equal timestamps fail as well.
            if (index > 0) {
                EXPECT_GT(frames[index]->GetTimestamp(), frames[index - 1]->GetTimestamp());
            }
        }
        const auto buffers = audio.frames();
        // The stream still answers for its format after the termination, as long as the test holds
        // it.
        const Pellix::Conf::SampleInfo info = audioStream->GetFormatCodec()->GetSampleInfo();
        EXPECT_EQ(info.sampleRate, 48000);
        EXPECT_EQ(info.channels, 2);
        // 10 ms or more of 16-bit stereo at 48 kHz.
        const std::size_t minimumBytes = 480u * 2u * 2u;
        for (std::size_t index = 0; index < buffers.size(); ++index) {
            EXPECT_EQ(buffers[index]->GetSampleInfo(), info);
            // The minimum is 480 * 2 * 2 = 1920 bytes.
            EXPECT_GE(buffers[index]->GetSize(), minimumBytes);
            // One sample for both channels takes 2 * 2 = 4 bytes, so a remainder would mean a
            // buffer cut within a sample pair.
            EXPECT_EQ(buffers[index]->GetSize() % 4, 0u);
            if (index > 0) {
                EXPECT_GT(buffers[index]->GetTimestamp(), buffers[index - 1]->GetTimestamp());
            }
        }

        // The recorder outlives this block, so what it holds from the start notification must be
        // dropped here, or it would keep the providers beyond the library's scope.
        recorder.forgetProviders();
        audioStream.reset();
        videoStream.reset();
        session.reset();
    }
    EXPECT_EQ(recorder.stopped().size(), 1u);
    // Allows for objects that are released a little later: up to 500 * 10 ms, about 5 seconds,
    // ending as soon as the count matches.
    for (int attempt = 0; attempt < 500 && NSObject::liveObjectCount() != liveObjects; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(NSObject::liveObjectCount(), liveObjects);
}

} // namespace
