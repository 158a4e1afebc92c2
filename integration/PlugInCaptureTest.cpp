/*
 * Loads the capture plug-in through its registry, as a host would, and records from simulated
 * GStreamer devices. The session observer takes the audio and video streams when the session
 * reports its start, and attaches a consumer to each; frames and notifications are then collected
 * under mutexes while the test thread polls for them. One test checks a full recording from camera
 * and microphone, the other removes the camera during capture. Consumers and observer must outlive
 * the session, and the plug-in is unloaded only after the platform objects are back to their
 * starting number.
 */
#include "CaptureRecorders.h"
#include "TestDeviceProvider.h"

#include "Platform/Sources/DeviceSource.h"
#include "sources/gstreamer/GstHandle.h"

#include <Conf/FrameInfo.h>
#include <Interfaces/BackEndLibrary.h>
#include <Interfaces/CaptureRegistry.h>
#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/IDeviceMonitor.h>
#include <Interfaces/IStreamProvider.h>
#include <PixFmt.h>
#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>
#include <Proc/ImplNames.h>
#include <Time/MonotonicChronometer.h>

#include "Platform/Foundation/NSObject.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

using Koros::CaptureType;
using Koros::ICaptureDevice;
using Koros::ICaptureSettings;
using KorosGstTest::WaitFor;
using Pellix::SP;
using Pellix::Proc::IDataAudio;
using Pellix::Proc::IDataVideo;
using HostUnit = Koros::CaptureUnit<ICaptureDevice, ICaptureSettings>;

// What a host consumer of one stream receives.
template <class D>
class StreamConsumer : public Koros::ICaptureStreamObserver<D> {
public:
    // On the medium's capture queue.
    void OnFrame(const SP<const D>& frame) override
    {
        // Frames arrive on a capture queue while the test thread polls, so both sides take this
        // lock.
        std::lock_guard lock(m_mutex);
        // Holding the reference keeps each frame and its data available for the checks made after
        // the session has stopped.
        m_frames.push_back(frame);
    }
    void OnFrameSkipped(const SP<const D>&) override
    {
        std::lock_guard lock(m_mutex);
        ++m_skipped;
    }
    void OnDecodeError() override
    {
        std::lock_guard lock(m_mutex);
        ++m_decodeErrors;
    }
    void OnTerminate() override
    {
        std::lock_guard lock(m_mutex);
        ++m_terminations;
    }

    // Returns a copy made under the lock, so a test can walk through it while more frames arrive.
    std::vector<SP<const D>> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    int decodeErrors() const
    {
        std::lock_guard lock(m_mutex);
        return m_decodeErrors;
    }
    int terminations() const
    {
        std::lock_guard lock(m_mutex);
        return m_terminations;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    std::vector<SP<const D>> m_frames;
    int m_skipped = 0;
    int m_decodeErrors = 0;
    int m_terminations = 0;
};

// Takes the streams inside the started notification (so no frame is missed) and counts the rest.
class SessionObserver : public Koros::ICaptureSessionObserver {
public:
    // Only references are stored, so both consumers must be declared before the observer and
    // outlive it.
    SessionObserver(StreamConsumer<IDataAudio>& audio, StreamConsumer<IDataVideo>& video) : m_audio(audio), m_video(video) {}

    // On the session's notification queue.
    void OnSessionStarted(const Koros::ICaptureSessionObservable*, const SP<Koros::IStreamProvider<Pellix::Proc::IStreamAudio>>& audio,
                          const SP<Koros::IStreamProvider<Pellix::Proc::IStreamVideo>>& video) override
    {
        std::lock_guard lock(m_mutex);
        ++m_started;
        // Either provider may be null, and then that stream stays null. The consumer is attached
        // inside this call, and the stream is held until releaseStreams().
        m_audioStream = audio ? audio->GetStream("audio", &m_audio) : nullptr;
        m_videoStream = video ? video->GetStream("video", &m_video) : nullptr;
    }
    void OnSessionError(const Koros::ICaptureSessionObservable*, ErrorType error) override
    {
        std::lock_guard lock(m_mutex);
        m_errors.push_back(error);
    }
    void OnSessionStopped(const Koros::ICaptureSessionObservable*) override
    {
        std::lock_guard lock(m_mutex);
        ++m_stopped;
    }

    int started() const
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    int stopped() const
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }
    std::vector<ErrorType> errors() const
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    SP<Pellix::Proc::IStreamAudio> audioStream() const
    {
        std::lock_guard lock(m_mutex);
        return m_audioStream;
    }
    // Must be called while the session still exists; both tests do so just before their inner
    // block ends.
    void releaseStreams()
    {
        std::lock_guard lock(m_mutex);
        m_audioStream.reset();
        m_videoStream.reset();
    }

private:
    StreamConsumer<IDataAudio>& m_audio;
    StreamConsumer<IDataVideo>& m_video;
    mutable std::mutex m_mutex;
    int m_started = 0;
    int m_stopped = 0;
    std::vector<ErrorType> m_errors;
    SP<Pellix::Proc::IStreamAudio> m_audioStream;
    SP<Pellix::Proc::IStreamVideo> m_videoStream;
};

// Searches the monitor's current list on each call and returns null when the ID is absent, so it
// can be polled to see a device appear or disappear.
SP<ICaptureDevice> DeviceWithID(const SP<Koros::IDeviceMonitor>& monitor, const std::string& id)
{
    for (const SP<ICaptureDevice>& device : monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO)) {
        if (device->GetID() == id) {
            return device;
        }
    }
    return nullptr;
}

// Matches the display name exactly and returns null if no setting has it.
SP<ICaptureSettings> SettingNamed(const SP<ICaptureDevice>& device, int captureType, const std::string& name)
{
    for (const SP<ICaptureSettings>& setting : device->GetAvailableSettings(captureType)) {
        if (setting->GetDisplayName() == name) {
            return setting;
        }
    }
    return nullptr;
}

// The plug-in loaded as a host loads it, with its two factories. It stays loaded until every
// platform object is gone: delivery blocks still queued when a session dies hold the plug-in's
// delegates, whose code must be there when they are released.
class PlugInCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string missing =
            KorosGstTest::TestDeviceProvider::missingElement(KorosGstTest::TestDeviceProvider::captureElements());
        if (!missing.empty()) {
            // Skipping returns from SetUp at once and leaves the plug-in pointer null. TearDown
            // still runs and has to cope with that.
            GTEST_SKIP() << "the GStreamer element " << missing << " is not installed";
        }
        // Pending device work could create or release platform objects, so it has to settle before
        // the baseline is counted.
        Source().waitUntilIdle();
        m_liveObjects = NSObject::liveObjectCount();
        m_plugIn = std::make_unique<Koros::BackEndLibrary>(KOROS_PLUGIN_PATH);
        m_registry = std::make_unique<Koros::CaptureRegistry>();
        m_plugIn->RegisterInto(*m_registry);
        const auto monitorFactory = m_registry->GetDeviceMonitorFactory(Pellix::Proc::ImplNames::AV_FOUNDATION);
        m_sessionFactory = m_registry->GetCaptureSessionFactory(Pellix::Proc::ImplNames::AV_FOUNDATION);
        ASSERT_TRUE(monitorFactory);
        ASSERT_TRUE(m_sessionFactory);
        // No listener is given; the tests poll the monitor's device list instead.
        m_monitor = monitorFactory(SP<Koros::IDeviceListener>());
        ASSERT_TRUE(m_monitor);
    }

    void TearDown() override
    {
        // Everything holding the plug-in's code goes before the plug-in does.
        m_monitor.reset();
        m_sessionFactory = nullptr;
        m_registry.reset();
        // Holds a device only when a test ended before removing it itself, so that it does not
        // show up in the next test.
        for (auto& device : m_plugged) {
            KorosGstTest::TestDeviceProvider::remove(device.get());
        }
        // Null when SetUp skipped; no baseline was taken then, so there is nothing to compare.
        if (m_plugIn) {
            Source().waitUntilIdle();
            // Polled rather than read once, because queued work may still be releasing objects. It
            // has to come before the plug-in is unloaded, as those objects may need its code.
            EXPECT_TRUE(WaitFor([&] { return NSObject::liveObjectCount() == m_liveObjects; }))
                << NSObject::liveObjectCount() << " platform objects alive, " << m_liveObjects << " before";
        }
        m_plugIn.reset();
    }

    static KorosPlatform::DeviceSource& Source() { return KorosPlatform::DeviceSource::active(); }

    // Each session gets its own new clock, along with the default system settings.
    SP<Koros::ICaptureSession> session(const std::vector<HostUnit>& units)
    {
        return m_sessionFactory(Koros::CaptureSessionInitializer{units, Koros::SystemSettings(),
                                                                 std::make_shared<Pellix::Time::MonotonicChronometer>()});
    }

    std::int64_t m_liveObjects = 0;
    std::unique_ptr<Koros::BackEndLibrary> m_plugIn;
    std::unique_ptr<Koros::CaptureRegistry> m_registry;
    Koros::CaptureSessionFactory m_sessionFactory;
    SP<Koros::IDeviceMonitor> m_monitor;
    // Devices a test has added and not yet removed.
    std::vector<KorosPlatform::GstHandle<GstDevice>> m_plugged;
};

TEST_F(PlugInCaptureTest, RecordsFromTheTestProvidersCameraAndMicrophone)
{
    // Declared outside the block so that they outlive the session, which calls into them. The
    // observer comes last because it refers to both consumers.
    StreamConsumer<IDataVideo> video;
    StreamConsumer<IDataAudio> audio;
    SessionObserver observer(audio, video);
    {
        const SP<ICaptureDevice> camera = DeviceWithID(m_monitor, "test:usb-0:1/CAM-0001");
        const SP<ICaptureDevice> microphone = DeviceWithID(m_monitor, "test:usb-0:2/MIC-0001");
        ASSERT_TRUE(camera);
        ASSERT_TRUE(microphone);
        EXPECT_EQ(camera->GetDisplayName(), "Koros Test Camera");
        EXPECT_EQ(camera->GetSupportedCaptureType(), CaptureType::CAPTURE_VIDEO);
        EXPECT_EQ(microphone->GetSupportedCaptureType(), CaptureType::CAPTURE_AUDIO);
        // The frame size checked below, 720 by 576, follows from this choice.
        const SP<ICaptureSettings> cameraSetting = SettingNamed(camera, CaptureType::CAPTURE_VIDEO, "720x576");
        ASSERT_TRUE(cameraSetting);
        const auto microphoneSettings = microphone->GetAvailableSettings(CaptureType::CAPTURE_AUDIO);
        ASSERT_FALSE(microphoneSettings.empty());

        SP<Koros::ICaptureSession> capture =
            session({HostUnit(camera, cameraSetting), HostUnit(microphone, microphoneSettings.front())});
        ASSERT_TRUE(capture);
        capture->run(&observer);
        // Waits for both media, since one may deliver its first five frames well before the other.
        // A timeout ends the test here.
        ASSERT_TRUE(WaitFor([&] { return video.frames().size() >= 5 && audio.frames().size() >= 5; }));
        capture->shutdown();
        // The stop is reported through the observer, so the counts below are read only once it has
        // arrived.
        ASSERT_TRUE(WaitFor([&] { return observer.stopped() > 0; }));

        EXPECT_EQ(observer.started(), 1);
        EXPECT_TRUE(observer.errors().empty());
        EXPECT_EQ(video.decodeErrors(), 0);
        // By the time the stop is reported, each consumer must have been told once that its stream
        // ended.
        EXPECT_EQ(video.terminations(), 1);
        EXPECT_EQ(audio.terminations(), 1);
        const auto frames = video.frames();
        for (std::size_t index = 0; index < frames.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(frames[index]->GetFrameInfo(), (Pellix::Conf::FrameInfo{720, 576, 1, 1}));
            EXPECT_EQ(frames[index]->GetPixelFormat(), Pellix::PIX_FMT_BGRA);
            EXPECT_EQ(frames[index]->GetDuration(), 40000); // 1/25 s
            // The first frame has no predecessor. From the second on, time stamps must strictly
            // increase, so a repeated one fails too.
            if (index > 0) {
                EXPECT_GT(frames[index]->GetTimestamp(), frames[index - 1]->GetTimestamp());
            }
        }
        // Reads the format from the stream the observer still holds, so this has to come before
        // releaseStreams().
        const Pellix::Conf::SampleInfo info = observer.audioStream()->GetFormatCodec()->GetSampleInfo();
        EXPECT_EQ(info.sampleRate, 48000);
        EXPECT_EQ(info.channels, 2);
        const auto buffers = audio.frames();
        for (std::size_t index = 0; index < buffers.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(buffers[index]->GetSampleInfo(), info);
            // 480 samples at 48000 Hz last 10 ms; with 2 channels of 2 bytes each that is 1920
            // bytes.
            EXPECT_GE(buffers[index]->GetSize(), 480u * 2u * 2u) << "less than 10 ms";
            // One sample for both channels takes 4 bytes, so a buffer must not end partway through
            // one.
            EXPECT_EQ(buffers[index]->GetSize() % 4, 0u);
            if (index > 0) {
                EXPECT_GT(buffers[index]->GetTimestamp(), buffers[index - 1]->GetTimestamp());
            }
        }
        // Gives up the streams first; the session itself goes at the end of this block.
        observer.releaseStreams();
    }
    // Exactly one stop, also after the session is gone.
    EXPECT_EQ(observer.stopped(), 1);
}

TEST_F(PlugInCaptureTest, ACameraPulledMidCaptureIsOneRuntimeErrorAndOneStop)
{
    // The monitor lists this device as "test:usb-0:4/PULLED", the ID looked up below.
    auto pulled = KorosGstTest::TestDeviceProvider::makeDevice(KorosGstTest::TestDeviceSetup::camera("usb-0:4", "PULLED"));
    KorosGstTest::TestDeviceProvider::add(pulled.get());
    // Recorded at once, so that TearDown removes the device if an assertion ends the test early.
    m_plugged.push_back(pulled);
    Source().waitUntilIdle();
    // The monitor learns of the new device asynchronously, so its list is polled until the camera
    // appears.
    ASSERT_TRUE(WaitFor([&] { return DeviceWithID(m_monitor, "test:usb-0:4/PULLED") != nullptr; }));
    const SP<ICaptureDevice> camera = DeviceWithID(m_monitor, "test:usb-0:4/PULLED");

    StreamConsumer<IDataVideo> video;
    // This session has no audio unit, but the observer's constructor needs a consumer for each
    // medium.
    StreamConsumer<IDataAudio> audio;
    SessionObserver observer(audio, video);
    {
        SP<Koros::ICaptureSession> capture =
            session({HostUnit(camera, camera->GetAvailableSettings(CaptureType::CAPTURE_VIDEO).at(0))});
        capture->run(&observer);
        // Makes sure frames are really flowing, so that the removal hits a running capture and not
        // its start.
        ASSERT_TRUE(WaitFor([&] { return video.frames().size() >= 3; }));

        KorosGstTest::TestDeviceProvider::remove(pulled.get());
        // The device is already removed, so it is taken off the list to keep TearDown from
        // removing it again.
        m_plugged.clear();
        ASSERT_TRUE(WaitFor([&] { return !observer.errors().empty(); }));
        // Comparing the whole list checks the kind of error and also that there is just one.
        EXPECT_EQ(observer.errors(), std::vector<Koros::ICaptureSessionObserver::ErrorType>{
                                         Koros::ICaptureSessionObserver::RUNTIME_ERROR});
        // The monitor follows: the camera is gone from its list.
        EXPECT_TRUE(WaitFor([&] { return DeviceWithID(m_monitor, "test:usb-0:4/PULLED") == nullptr; }));
        // Shutdown is still requested after the error, and the video consumer must see a single
        // termination across both.
        capture->shutdown();
        ASSERT_TRUE(WaitFor([&] { return observer.stopped() > 0; }));
        EXPECT_EQ(video.terminations(), 1);
        observer.releaseStreams();
    }
    // Checked again once the session is destroyed: neither the removal, the shutdown nor the
    // destruction may add a second stop or error.
    EXPECT_EQ(observer.stopped(), 1);
    EXPECT_EQ(observer.errors().size(), 1u);
}

} // namespace
