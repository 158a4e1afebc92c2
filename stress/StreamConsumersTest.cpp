/*
 * Pushes numbered full-HD video frames and audio buffers through a running capture session while
 * four threads keep taking and dropping streams at random. Two pusher threads feed the simulation,
 * and each consumer thread loops over ConsumeOnce, which adds its results to one shared
 * ConsumerTotals. VideoTag and AudioTag turn a delivered buffer back into its number so that a
 * witness can check the order. The session is shut down while the consumers are still busy, and
 * the flags stopping and pushing are switched in that order around it. At the end, frame counts,
 * reference counts and live platform objects must match what was pushed and what existed before.
 */
#include "support/CaptureHost.h"
#include "support/Figures.h"
#include "support/SessionWitness.h"
#include "support/StreamWitness.h"
#include "support/StressScale.h"
#include "support/WaitFor.h"
#include "support/Watchdog.h"

#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamAudio.h>
#include <Proc/IStreamVideo.h>

#include <Platform/CoreMedia/CMSampleBuffer.h>
#include <Platform/CoreVideo/CVPixelBuffer.h>
#include <Platform/Foundation/NSObject.h>
#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace KorosStress {
namespace {

using KorosPlatform::AudioBufferSpec;
using KorosPlatform::DeviceSpec;
using KorosPlatform::FormatSpec;
using KorosPlatform::Simulation;
using KorosPlatform::VideoBufferSpec;
using Pellix::SP;
using Pellix::Proc::IDataAudio;
using Pellix::Proc::IDataVideo;
using Pellix::Proc::IStreamAudio;
using Pellix::Proc::IStreamVideo;

constexpr std::uint32_t FULL_HD_WIDTH = 1920;
constexpr std::uint32_t FULL_HD_HEIGHT = 1080;
constexpr int CONSUMER_COUNT = 4;
constexpr std::int64_t AUDIO_STEP = 10000; // microseconds per pushed audio buffer

// The pusher writes each video frame's number into its first eight bytes.
std::optional<std::uint64_t> VideoTag(const IDataVideo& frame)
{
    const Pellix::Proc::Details::PlaneTemplate<true> plane = frame.GetPlane(0);
    // A frame with no data, no rows or a width under 8 gets no tag, which keeps the copy below
    // inside the first row.
    if (plane.data == nullptr || plane.width < sizeof(std::uint64_t) || plane.height == 0) {
        return std::nullopt;
    }
    std::uint64_t tag = 0;
    std::memcpy(&tag, plane.Row(0), sizeof(tag));
    return tag;
}

// Pushed audio buffers are stamped AUDIO_STEP apart, so the stamp numbers them. Seconds times a million,
// truncated, may land a microsecond early (0.03 s gives 29999), hence the rounding.
std::optional<std::uint64_t> AudioTag(const IDataAudio& buffer)
{
    const std::int64_t stamp = buffer.GetTimestamp();
    if (stamp < 0) {
        return std::nullopt;
    }
    // Half a step is added before dividing: 29999 + 5000 = 34999 gives 3, where plain division
    // would give 2 and make buffer 3 look like a repeat of buffer 2.
    return static_cast<std::uint64_t>((stamp + AUDIO_STEP / 2) / AUDIO_STEP);
}

// Shared by the consumer threads, hence the atomics. The steady streams are not counted here; the
// test checks them on their own.
struct ConsumerTotals {
    std::atomic<std::int64_t> streams{0};
    std::atomic<std::int64_t> selfReleased{0};
    // Refusals while stopping was still false; the test demands zero. Those in refusedAfterStop
    // are only reported.
    std::atomic<std::int64_t> refused{0};
    std::atomic<std::int64_t> refusedAfterStop{0};
    std::atomic<std::int64_t> frames{0};
    std::atomic<std::int64_t> violations{0};
};

// Takes one stream, lets it see some frames and releases it, from the consumer's thread or from inside
// the stream's own callback; the witness is deleted right after, so a late callback would be a use
// after free under the sanitizers as well as a counted violation.
template<class T>
void ConsumeOnce(const SP<Koros::IStreamProvider<T>>& provider, typename StreamWitness<T>::TagReader tag,
                 std::mt19937& random, const std::atomic<bool>& pushing, const std::atomic<bool>& stopping,
                 ConsumerTotals& totals)
{
    // The stream gets a bare pointer to this witness, so the witness has to outlive the stream; it
    // is destroyed on return, after the release below.
    auto witness = std::make_unique<StreamWitness<T>>(std::move(tag));
    SP<T> stream = provider->GetStream("consumer", witness.get());
    // The flag is read after the refusal and the test sets it before shutdown, so a refusal caused
    // by the shutdown cannot land in refused.
    if (!stream) {
        // Only a terminated provider may refuse, and termination starts after stopping is set.
        ++(stopping ? totals.refusedAfterStop : totals.refused);
        return;
    }
    ++totals.streams;
    // Between 1 and 8 frames, since the remainder runs from 0 to 7.
    const std::int64_t wanted = 1 + static_cast<std::int64_t>(random() % 8);
    if (random() % 3 == 0) {
        // Ownership moves to the witness here. If the run ends or 20 seconds pass before enough
        // frames arrive, takeBackSelfRelease returns the stream and it is released on this thread
        // instead; an empty result means the callback got there first.
        witness->releaseInsideCallbackAfter(std::move(stream), wanted);
        WaitFor([&] { return witness->selfReleased() || !pushing || stopping; }, std::chrono::seconds(20));
        stream = witness->takeBackSelfRelease();
        if (!stream) {
            // Handed back inside the callback: wait until that callback is over.
            EXPECT_TRUE(WaitFor([&] { return witness->selfReleased(); }));
            ++totals.selfReleased;
        }
    } else {
        WaitFor([&] { return witness->frames() >= wanted || !pushing || stopping; }, std::chrono::seconds(20));
    }
    // The reference goes first and the witness is told afterwards, because frames arriving up to
    // the release are legitimate. After a release inside the callback the pointer is already empty
    // and the reset does nothing.
    stream.reset();
    witness->released();
    totals.frames += witness->frames();
    totals.violations += witness->violations();
}

TEST(StreamConsumersTest, StreamsTakenAndReleasedWhileFullHdFramesFlowSeeTheirFramesInOrder)
{
    // The values are for a plain build, the address sanitizer and the thread sanitizer. With four
    // audio buffers per frame that makes 16000, 8000 or 1200 audio buffers.
    const int videoFrames = PerBuild(4000, 2000, 300);
    const int audioBuffers = videoFrames * 4;
    Watchdog watchdog("stream-consumers", std::chrono::seconds(55));
    Simulation& simulation = Simulation::instance();
    simulation.reset();
    DeviceSpec camera;
    camera.uniqueID = "consumer-camera";
    camera.localizedName = "Consumer Camera";
    camera.mediaTypes = {kCMMediaType_Video};
    camera.formats = {FormatSpec::video(FULL_HD_WIDTH, FULL_HD_HEIGHT, {{1, 30}})};
    DeviceSpec microphone = DeviceSpec::microphone(0);
    microphone.uniqueID = "consumer-microphone";
    simulation.setDevices({camera, microphone});
    // The session's own capture is off: every buffer comes from the pushers below.
    simulation.setManualMode(true);
    // Taken after the devices are set and before the host exists, so what the session creates must
    // be gone again when the last check compares against it.
    const std::int64_t platformBaseline = NSObject::liveObjectCount();

    CaptureHost host;
    SP<Koros::IDeviceMonitor> monitor = host.createMonitor();
    std::vector<HostUnit> units{CaptureHost::audioUnit(CaptureHost::deviceWithID(monitor, "consumer-microphone")),
                                CaptureHost::videoUnit(CaptureHost::deviceWithID(monitor, "consumer-camera"), FULL_HD_WIDTH, FULL_HD_HEIGHT)};
    ASSERT_TRUE(units[0].IsComplete());
    ASSERT_TRUE(units[1].IsComplete());

    SessionWitness sessionWitness;
    SP<Koros::ICaptureSession> session = host.createSession(units);
    session->run(&sessionWitness);
    ASSERT_TRUE(sessionWitness.waitForStarted());
    AudioProvider audio = sessionWitness.audioProvider();
    VideoProvider video = sessionWitness.videoProvider();
    ASSERT_TRUE(audio);
    ASSERT_TRUE(video);

    // Two streams live through the whole test: they must see every frame and one termination.
    StreamWitness<IStreamAudio> steadyAudioWitness(AudioTag);
    StreamWitness<IStreamVideo> steadyVideoWitness(VideoTag);
    // Both steady streams must exist before the pushers start, or they would miss the first
    // buffers and their counts would fall short of the number pushed.
    SP<IStreamAudio> steadyAudio = audio->GetStream("steady", &steadyAudioWitness);
    SP<IStreamVideo> steadyVideo = video->GetStream("steady", &steadyVideoWitness);
    ASSERT_TRUE(steadyAudio);
    ASSERT_TRUE(steadyVideo);

    watchdog.step("pushing");
    // Despite its name, this stays true until the shutdown is over, not just until the pushers
    // finish: it keeps the consumer loops running through the stop.
    std::atomic<bool> pushing{true};
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> videoPushed{0};
    std::atomic<std::int64_t> audioPushed{0};
    const auto started = std::chrono::steady_clock::now();
    std::thread videoPusher([&] {
        VideoBufferSpec request;
        request.width = FULL_HD_WIDTH;
        request.height = FULL_HD_HEIGHT;
        request.fill = VideoBufferSpec::Fill::Zero;
        // One sample serves the whole loop and only its first eight bytes change. The pixel buffer
        // is borrowed from it, so the sample must stay alive while pixels is in use.
        const NSRef<opaqueCMSampleBuffer> sample = KorosPlatform::MakeVideoSampleBuffer(request);
        const CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(sample.get());
        for (std::uint64_t number = 0; number < static_cast<std::uint64_t>(videoFrames); ++number) {
            // The push waits until the delegate has converted the buffer, so it can be reused.
            CVPixelBufferLockBaseAddress(pixels, 0);
            // The pixels may be touched by the CPU only between lock and unlock, and the buffer is
            // unlocked again before it is pushed.
            std::memcpy(CVPixelBufferGetBaseAddress(pixels), &number, sizeof(number));
            CVPixelBufferUnlockBaseAddress(pixels, 0);
            if (simulation.pushVideoSampleBuffer(sample.get())) {
                ++videoPushed;
            }
        }
    });
    std::thread audioPusher([&] {
        for (std::int64_t number = 0; number < audioBuffers; ++number) {
            AudioBufferSpec request;
            // Buffer 3 is stamped 30000/1000000 = 0.03 s, which AudioTag turns back into 3. The
            // stamp is part of the request, so each buffer needs its own sample.
            request.presentationTimeStamp = CMTimeMake(number * AUDIO_STEP, 1000000);
            request.duration = CMTimeMake(AUDIO_STEP, 1000000);
            const NSRef<opaqueCMSampleBuffer> sample = KorosPlatform::MakeAudioSampleBuffer(request);
            if (simulation.pushAudioSampleBuffer(sample.get())) {
                ++audioPushed;
            }
        }
    });

    ConsumerTotals totals;
    std::vector<std::thread> consumers;
    for (int consumer = 0; consumer < CONSUMER_COUNT; ++consumer) {
        // The index is captured by value because the loop variable changes while the thread
        // starts; the rest is shared by reference and outlives the join.
        consumers.emplace_back([&, consumer] {
            // Fixed seeds 300 to 303 give each thread its own repeatable sequence of choices,
            // though the interleaving still varies. A generator per thread also avoids sharing one
            // without a lock.
            std::mt19937 random(300 + static_cast<std::uint32_t>(consumer));
            while (pushing) {
                if (random() % 2 == 0) {
                    ConsumeOnce<IStreamVideo>(video, VideoTag, random, pushing, stopping, totals);
                } else {
                    ConsumeOnce<IStreamAudio>(audio, AudioTag, random, pushing, stopping, totals);
                }
            }
        });
    }

    videoPusher.join();
    audioPusher.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The stop terminates the providers while the consumers still take and release streams.
    watchdog.step("stopping");
    stopping = true;
    session->shutdown();
    EXPECT_TRUE(sessionWitness.waitForStopped());
    // Leaves the consumers a moment to ask the terminated providers for streams. Clearing pushing
    // earlier could let them leave without meeting a refusal.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pushing = false;
    for (std::thread& consumer : consumers) {
        consumer.join();
    }
    session.reset();
    sessionWitness.sessionDestroyed();

    Figures("stream-consumers")
        .add("size", std::to_string(FULL_HD_WIDTH) + "x" + std::to_string(FULL_HD_HEIGHT))
        .add("consumers", static_cast<std::int64_t>(CONSUMER_COUNT))
        .add("video-frames", videoPushed.load())
        .add("audio-buffers", audioPushed.load())
        .add("fps", static_cast<double>(videoPushed) / seconds, 1)
        .add("streams", totals.streams.load())
        .add("self-released", totals.selfReleased.load())
        .add("refused", totals.refused.load())
        .add("refused-after-stop", totals.refusedAfterStop.load())
        .add("frames-seen", totals.frames.load())
        .add("violations", totals.violations + steadyAudioWitness.violations() + steadyVideoWitness.violations())
        .print();

    // Only accepted pushes were counted, so a single rejected buffer fails here.
    EXPECT_EQ(videoPushed, videoFrames);
    EXPECT_EQ(audioPushed, audioBuffers);
    EXPECT_EQ(totals.violations, 0);
    EXPECT_EQ(totals.refused, 0);
    EXPECT_EQ(steadyVideoWitness.frames(), videoFrames);
    EXPECT_EQ(steadyAudioWitness.frames(), audioBuffers);
    EXPECT_EQ(steadyVideoWitness.violations(), 0);
    EXPECT_EQ(steadyAudioWitness.violations(), 0);
    EXPECT_EQ(steadyVideoWitness.terminations(), 1);
    EXPECT_EQ(steadyAudioWitness.terminations(), 1);

    steadyAudio.reset();
    steadyVideo.reset();
    units.clear();
    monitor.reset();
    sessionWitness.forgetProviders();
    // The streams, the session and the witness's references are gone, so only the two local
    // pointers should still hold the providers. It waits because a last reference may be dropped
    // on another thread.
    EXPECT_TRUE(WaitFor([&] { return audio->GetRefCount() == 1 && video->GetRefCount() == 1; }));
    audio.reset();
    video.reset();
    EXPECT_TRUE(WaitFor([&] { return NSObject::liveObjectCount() == platformBaseline; }));
}

} // namespace
} // namespace KorosStress
