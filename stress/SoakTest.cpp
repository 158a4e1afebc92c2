#include "support/CaptureHost.h"
#include "support/Figures.h"
#include "support/ResidentMemory.h"
#include "support/SessionWitness.h"
#include "support/StreamWitness.h"
#include "support/StressScale.h"
#include "support/WaitFor.h"
#include "support/Watchdog.h"

#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <Platform/Foundation/NSObject.h>
#include <Platform/Simulated/Simulation.h>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KorosStress {
namespace {

using KorosPlatform::DeviceSpec;
using KorosPlatform::FormatSpec;
using KorosPlatform::Simulation;
using Pellix::SP;
using Pellix::Proc::IStreamAudio;
using Pellix::Proc::IStreamVideo;

// Set from the command line (--soak-seconds=N) before the tests run.
int g_soakSeconds = 10;

// Under the thread sanitizer the simulated camera cannot paint 1080p frames at nearly 30 per second; it
// soaks 640x480.
constexpr std::uint32_t WIDTH = PerBuild(1920, 1920, 640);
constexpr std::uint32_t HEIGHT = PerBuild(1080, 1080, 480);
constexpr std::int32_t FPS = 30;
constexpr std::int64_t MEBIBYTE = 1024 * 1024;
// Resident memory may move by a few frames' worth as the allocator settles; a leak of one frame per
// second (8 MiB at 1080p) passes this within three seconds. The address sanitizer keeps freed memory in
// quarantine and maps as it likes, so there the growth is reported, not judged (its leak check judges).
constexpr std::int64_t GROWTH_LIMIT = 24 * MEBIBYTE;
constexpr bool JUDGES_MEMORY = PerBuild(1, 0, 1) == 1;
constexpr std::int64_t AUDIO_STEP = 10000; // microseconds per simulated audio buffer

// What the consumer took when the session started (on the session's notification queue).
class SoakConsumer {
public:
    void take(const AudioProvider& audio, const VideoProvider& video)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_audio = audio->GetStream("soak", &m_audioWitness);
        m_video = video->GetStream("soak", &m_videoWitness);
        m_deliveredWhenRegistered = Simulation::instance().deliveredVideoBufferCount();
    }

    // Video buffers the platform handed over before the stream could see them.
    std::int64_t deliveredBeforeRegistration() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveredWhenRegistered;
    }

    bool hasStreams() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_audio && m_video;
    }

    void release()
    {
        SP<IStreamAudio> audio;
        SP<IStreamVideo> video;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            audio.swap(m_audio);
            video.swap(m_video);
        }
        audio.reset();
        video.reset();
        m_audioWitness.released();
        m_videoWitness.released();
    }

    const StreamWitness<IStreamAudio>& audio() const { return m_audioWitness; }
    const StreamWitness<IStreamVideo>& video() const { return m_videoWitness; }

private:
    mutable std::mutex m_mutex;
    std::int64_t m_deliveredWhenRegistered = 0;
    SP<IStreamAudio> m_audio;
    SP<IStreamVideo> m_video;
    StreamWitness<IStreamAudio> m_audioWitness;
    StreamWitness<IStreamVideo> m_videoWitness;
};

TEST(SoakTest, A30FpsVideoAnd48kHzAudioSessionKeepsItsMemoryFlatAndSkipsNothing)
{
    const int seconds = g_soakSeconds;
    const int warmUp = std::clamp(seconds / 5, 2, 10);
    Watchdog watchdog("soak", std::chrono::seconds(seconds + 25));
    Simulation& simulation = Simulation::instance();
    simulation.reset();
    DeviceSpec camera;
    camera.uniqueID = "soak-camera";
    camera.localizedName = "Soak Camera";
    camera.mediaTypes = {kCMMediaType_Video};
    camera.formats = {FormatSpec::video(static_cast<std::int32_t>(WIDTH), static_cast<std::int32_t>(HEIGHT), {{FPS, FPS}})};
    DeviceSpec microphone;
    microphone.uniqueID = "soak-microphone";
    microphone.localizedName = "Soak Microphone";
    microphone.mediaTypes = {kCMMediaType_Audio};
    microphone.formats = {FormatSpec::audio(48000, 2)};
    simulation.setDevices({camera, microphone});
    const std::int64_t platformBaseline = NSObject::liveObjectCount();

    CaptureHost host;
    SP<Koros::IDeviceMonitor> monitor = host.createMonitor();
    std::vector<HostUnit> units{CaptureHost::audioUnit(CaptureHost::deviceWithID(monitor, "soak-microphone")),
                                CaptureHost::videoUnit(CaptureHost::deviceWithID(monitor, "soak-camera"), WIDTH, HEIGHT)};
    ASSERT_TRUE(units[0].IsComplete());
    ASSERT_TRUE(units[1].IsComplete());

    SoakConsumer consumer;
    SessionWitness witness([&consumer](const AudioProvider& audio, const VideoProvider& video) { consumer.take(audio, video); });
    SP<Koros::ICaptureSession> session = host.createSession(units);
    watchdog.step("running");
    session->run(&witness);
    ASSERT_TRUE(witness.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return consumer.hasStreams(); }));

    // One sample a second; the one at the end of the warm-up is the reference.
    std::vector<std::int64_t> resident;
    const auto start = std::chrono::steady_clock::now();
    for (int second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        resident.push_back(ResidentBytes());
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Every buffer the platform has handed over by now reaches the consumer before the stop.
    const std::int64_t delivered = simulation.deliveredVideoBufferCount() - consumer.deliveredBeforeRegistration();
    WaitFor([&] { return consumer.video().frames() >= delivered; });
    const std::int64_t lost = std::max<std::int64_t>(0, delivered - consumer.video().frames());

    watchdog.step("stopping");
    session->shutdown();
    EXPECT_TRUE(witness.waitForStopped());
    session.reset();
    witness.sessionDestroyed();
    consumer.release();
    witness.forgetProviders();
    units.clear();
    monitor.reset();

    const std::int64_t reference = resident[static_cast<std::size_t>(warmUp - 1)];
    const std::int64_t highest = *std::max_element(resident.begin() + warmUp - 1, resident.end());
    const std::int64_t growth = resident.back() - reference;
    const std::int64_t dropped = simulation.droppedVideoBufferCount();
    const std::int64_t produced = simulation.deliveredVideoBufferCount() + dropped;
    const auto mebibytes = [](std::int64_t bytes) { return static_cast<double>(bytes) / MEBIBYTE; };

    Figures("soak")
        .add("seconds", static_cast<std::int64_t>(seconds))
        .add("warm-up", static_cast<std::int64_t>(warmUp))
        .add("video", std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "@" + std::to_string(FPS))
        .add("audio", std::string("48000Hz-stereo"))
        .add("camera-frames", produced)
        .add("frames", consumer.video().frames())
        .add("fps", static_cast<double>(consumer.video().frames()) / elapsed, 1)
        .add("audio-buffers", consumer.audio().frames())
        .add("skipped", consumer.video().skipped() + dropped)
        .add("decode-errors", consumer.video().decodeErrors())
        .add("lost", lost)
        .add("violations", consumer.video().violations() + consumer.audio().violations())
        .add("rss-after-warm-up-MiB", mebibytes(reference), 1)
        .add("rss-end-MiB", mebibytes(resident.back()), 1)
        .add("growth-MiB", mebibytes(growth), 2)
        .add("peak-above-warm-up-MiB", mebibytes(highest - reference), 2)
        .print();

    EXPECT_GT(consumer.video().frames(), 0);
    EXPECT_GT(consumer.audio().frames(), 0);
    EXPECT_EQ(consumer.video().skipped(), 0);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(consumer.video().decodeErrors(), 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(consumer.video().violations(), 0);
    EXPECT_EQ(consumer.audio().violations(), 0);
    // Audio stamps come from the sample count: consecutive buffers are 10 ms apart, a gap is lost audio.
    EXPECT_LE(consumer.audio().largestStep(), AUDIO_STEP + 1);
    EXPECT_EQ(consumer.video().terminations(), 1);
    if (JUDGES_MEMORY) {
        EXPECT_LE(growth, GROWTH_LIMIT);
        EXPECT_LE(highest - reference, GROWTH_LIMIT);
    }
    EXPECT_TRUE(WaitFor([&] { return NSObject::liveObjectCount() == platformBaseline; }));
}

} // namespace
} // namespace KorosStress

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The simulated devices, chosen before anything asks for a device.
    setenv("KOROS_DEVICE_SOURCE", "simulated", 1);
    for (int index = 1; index < argc; ++index) {
        constexpr const char* option = "--soak-seconds=";
        if (std::strncmp(argv[index], option, std::strlen(option)) == 0) {
            KorosStress::g_soakSeconds = std::max(3, std::atoi(argv[index] + std::strlen(option)));
        }
    }
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    for (google::LogSeverity severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }
    return RUN_ALL_TESTS();
}
