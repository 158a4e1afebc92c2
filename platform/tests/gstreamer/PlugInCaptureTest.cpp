/*
 * Records from the virtual camera and microphone through the plug-in as a host would: load the
 * library, let it fill a registry, pick devices and settings, run a session and shut it down.
 * Frames arrive on capture queues and are collected by two StreamConsumers, which SessionObserver
 * attaches when the session reports its start. The test thread polls these objects through their
 * locked getters. Consumers and observer must outlive the session, and the plug-in must stay
 * loaded until the platform objects are gone, which the final object count checks.
 */
#include "CaptureRecorders.h"
#include "TestDeviceProvider.h"

#include "gstreamer/GStreamerDeviceSource.h"

#include <Conf/FrameInfo.h>
#include <Interfaces/CaptureRegistry.h>
#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/IDeviceMonitor.h>
#include <Interfaces/IStreamProvider.h>
#include <Interfaces/Registrator.h>
#include <PixFmt.h>
#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>
#include <Proc/ImplNames.h>
#include <Time/MonotonicChronometer.h>

#include "Platform/Foundation/NSObject.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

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
        // Frames come in on a capture queue while the test thread polls frames(), so both sides
        // take the lock.
        std::lock_guard lock(m_mutex);
        // Sharing ownership keeps the frame readable after the session has shut down. Nothing is
        // discarded, so memory use grows with the length of the recording.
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
        // A count, not a flag, so that a repeated termination would be noticed.
        ++m_terminations;
    }

    std::vector<SP<const D>> frames() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy, so the caller can walk it without the lock while more frames arrive.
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
    // Mutable because the const getters lock it as well.
    mutable std::mutex m_mutex;
    std::vector<SP<const D>> m_frames;
    int m_skipped = 0;
    int m_decodeErrors = 0;
    int m_terminations = 0;
};

// Takes the streams inside the started notification (so no frame is missed) and counts the rest.
class SessionObserver : public Koros::ICaptureSessionObserver {
public:
    // Keeps references, so both consumers must outlive the observer.
    SessionObserver(StreamConsumer<IDataAudio>& audio, StreamConsumer<IDataVideo>& video) : m_audio(audio), m_video(video) {}

    // On the session's notification queue.
    void OnSessionStarted(const Koros::ICaptureSessionObservable*, const SP<Koros::IStreamProvider<Pellix::Proc::IStreamAudio>>& audio,
                          const SP<Koros::IStreamProvider<Pellix::Proc::IStreamVideo>>& video) override
    {
        // The consumers have mutexes of their own, so a frame delivered during GetStream does not
        // wait for this lock.
        std::lock_guard lock(m_mutex);
        ++m_started;
        // A provider may be null; its stream then stays null too. Otherwise this call connects the
        // consumer, and the returned stream is held until releaseStreams.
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
    // Null before the session has started and again after releaseStreams. The returned pointer
    // shares ownership, so it stays valid without the lock.
    SP<Pellix::Proc::IStreamAudio> audioStream() const
    {
        std::lock_guard lock(m_mutex);
        return m_audioStream;
    }
    // Gives up the observer's hold on the plug-in's streams. Call it while the plug-in is loaded,
    // since destroying them may run its code.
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

// Ties the loaded library to a scope. A failed load leaves the handle null, which the user has to
// check.
class LoadedPlugIn {
public:
    // RTLD_NOW resolves the symbols at once, so a missing one fails here, where dlerror can name
    // it, and not in the middle of a capture. RTLD_LOCAL keeps the plug-in's symbols from being
    // used to resolve those of libraries loaded later.
    LoadedPlugIn() : m_handle(dlopen(KOROS_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedPlugIn()
    {
        if (m_handle) {
            dlclose(m_handle);
        }
    }
    // A copy would call dlclose a second time for a single dlopen.
    LoadedPlugIn(const LoadedPlugIn&) = delete;
    LoadedPlugIn& operator=(const LoadedPlugIn&) = delete;

    void* handle() const { return m_handle; }

private:
    void* m_handle;
};

// Looks through the monitor's current devices; null when none has the ID.
SP<ICaptureDevice> DeviceWithID(const SP<Koros::IDeviceMonitor>& monitor, const std::string& id)
{
    for (const SP<ICaptureDevice>& device : monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO)) {
        if (device->GetID() == id) {
            return device;
        }
    }
    return nullptr;
}

// Returns the first setting with this display name, or null, so the order of the settings decides
// between equal names.
SP<ICaptureSettings> SettingNamed(const SP<ICaptureDevice>& device, int captureType, const std::string& name)
{
    for (const SP<ICaptureSettings>& setting : device->GetAvailableSettings(captureType)) {
        if (setting->GetDisplayName() == name) {
            return setting;
        }
    }
    return nullptr;
}

TEST(PlugInCaptureTest, TheLoadedPlugInRecordsFromTheTestProvidersCameraAndMicrophone)
{
    const std::string missing =
        KorosGstTest::TestDeviceProvider::missingElement(KorosGstTest::TestDeviceProvider::captureElements());
    if (!missing.empty()) {
        GTEST_SKIP() << "the GStreamer element " << missing << " is not installed";
    }
    // Casting the reference throws if another source is active, which fails the test. The wait
    // lets the initial devices arrive before the objects are counted.
    dynamic_cast<KorosPlatform::GStreamerDeviceSource&>(KorosPlatform::DeviceSource::active()).waitUntilIdle();
    // The baseline for the leak check at the end: taken once the source is idle and before the
    // plug-in creates anything.
    const std::int64_t liveObjects = NSObject::liveObjectCount();
    StreamConsumer<IDataVideo> video;
    StreamConsumer<IDataAudio> audio;
    SessionObserver observer(audio, video);
    // Loaded until every platform object is gone: delivery blocks still queued when the session
    // dies hold the plug-in's delegates, whose code must be there when they are released.
    const LoadedPlugIn plugIn;
    ASSERT_NE(plugIn.handle(), nullptr) << dlerror();
    {
        // dlsym returns an untyped address, so the function type named here must match what the
        // plug-in exports. A missing symbol gives null.
        const auto registrator =
            reinterpret_cast<Koros::RegistratorFunction>(dlsym(plugIn.handle(), Koros::REGISTRATOR_SYMBOL_NAME));
        ASSERT_NE(registrator, nullptr);
        Koros::CaptureRegistry registry;
        // Fills the registry with the plug-in's factories; the lookups below find nothing unless
        // this has run.
        registrator(&registry);
        const auto monitorFactory = registry.GetDeviceMonitorFactory(Pellix::Proc::ImplNames::AV_FOUNDATION);
        const auto sessionFactory = registry.GetCaptureSessionFactory(Pellix::Proc::ImplNames::AV_FOUNDATION);
        ASSERT_TRUE(monitorFactory);
        ASSERT_TRUE(sessionFactory);

        // The listener is empty because the test reads the device list once and does not follow
        // changes.
        const SP<Koros::IDeviceMonitor> monitor = monitorFactory(SP<Koros::IDeviceListener>());
        const SP<ICaptureDevice> camera = DeviceWithID(monitor, "test:usb-0:1/CAM-0001");
        const SP<ICaptureDevice> microphone = DeviceWithID(monitor, "test:usb-0:2/MIC-0001");
        ASSERT_TRUE(camera);
        ASSERT_TRUE(microphone);
        EXPECT_EQ(camera->GetDisplayName(), "Koros Test Camera");
        EXPECT_EQ(camera->GetSupportedCaptureType(), CaptureType::CAPTURE_VIDEO);
        EXPECT_EQ(microphone->GetSupportedCaptureType(), CaptureType::CAPTURE_AUDIO);
        // The UYVY mode of the test camera at 25 frames per second. The size and duration checks
        // below depend on this choice.
        const SP<ICaptureSettings> cameraSetting = SettingNamed(camera, CaptureType::CAPTURE_VIDEO, "720x576");
        ASSERT_TRUE(cameraSetting);
        const auto microphoneSettings = microphone->GetAvailableSettings(CaptureType::CAPTURE_AUDIO);
        ASSERT_FALSE(microphoneSettings.empty());

        // One unit per device, each with the setting to use, and a monotonic clock for the
        // session.
        SP<Koros::ICaptureSession> session = sessionFactory(Koros::CaptureSessionInitializer{
            {HostUnit(camera, cameraSetting), HostUnit(microphone, microphoneSettings.front())},
            Koros::SystemSettings(), std::make_shared<Pellix::Time::MonotonicChronometer>()});
        ASSERT_TRUE(session);
        // The observer is passed as a plain pointer and has to stay alive for as long as the
        // session can notify it.
        session->run(&observer);
        // Waits for both media, since one may start later than the other. Five of each also gives
        // the timestamp checks below pairs to compare.
        ASSERT_TRUE(WaitFor([&] { return video.frames().size() >= 5 && audio.frames().size() >= 5; }));
        session->shutdown();
        // The stop is reported from another thread, so the counts below are read after it has
        // arrived.
        ASSERT_TRUE(WaitFor([&] { return observer.stopped() > 0; }));

        EXPECT_EQ(observer.started(), 1);
        EXPECT_TRUE(observer.errors().empty());
        EXPECT_EQ(video.decodeErrors(), 0);
        EXPECT_EQ(video.terminations(), 1);
        EXPECT_EQ(audio.terminations(), 1);
        const auto frames = video.frames();
        for (std::size_t index = 0; index < frames.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(frames[index]->GetFrameInfo(), (Pellix::Conf::FrameInfo{720, 576, 1, 1}));
            EXPECT_EQ(frames[index]->GetPixelFormat(), Pellix::PIX_FMT_BGRA);
            // Durations are therefore in microseconds: 1000000 / 25 = 40000.
            EXPECT_EQ(frames[index]->GetDuration(), 40000); // 1/25 s
            if (index > 0) {
                // Strictly greater, so a repeated timestamp fails as well.
                EXPECT_GT(frames[index]->GetTimestamp(), frames[index - 1]->GetTimestamp());
            }
        }
        // Has to come before releaseStreams, after which audioStream() returns null.
        const Pellix::Conf::SampleInfo info = observer.audioStream()->GetFormatCodec()->GetSampleInfo();
        EXPECT_EQ(info.sampleRate, 48000);
        EXPECT_EQ(info.channels, 2);
        const auto buffers = audio.frames();
        for (std::size_t index = 0; index < buffers.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(buffers[index]->GetSampleInfo(), info);
            // 10 ms at 48000 Hz are 480 samples, times 2 channels, times 2 bytes: 1920 bytes.
            EXPECT_GE(buffers[index]->GetSize(), 480u * 2u * 2u) << "less than 10 ms";
            // Two channels of 2 bytes make 4 bytes, so a buffer must not end in the middle of a
            // stereo sample.
            EXPECT_EQ(buffers[index]->GetSize() % 4, 0u);
            if (index > 0) {
                EXPECT_GT(buffers[index]->GetTimestamp(), buffers[index - 1]->GetTimestamp());
            }
        }
        // The observer's streams go first and the session next, both with the plug-in still
        // loaded.
        observer.releaseStreams();
        session.reset();
    }
    // Exactly one stop, also after the session is gone.
    EXPECT_EQ(observer.stopped(), 1);
    // Polls because blocks still queued may release objects a little later. Asking for equality
    // catches objects released too often as well as leaked ones.
    EXPECT_TRUE(WaitFor([&] { return NSObject::liveObjectCount() == liveObjects; }))
        << NSObject::liveObjectCount() << " platform objects alive, " << liveObjects << " before";
}

} // namespace
