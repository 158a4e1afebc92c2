/*
 * Plays small recordings, made on the spot with ffmpeg, through the replay device source and
 * compares what a session would receive with ffmpeg's own decoding of the same file. The fixture
 * writes the video, the device list, the events and the summary into a fresh folder; a test loads
 * that folder, creates a run with a listener, waits for a number of deliveries, stops the run and
 * then looks at the copies the listener kept. Deliveries come from the run's threads, so the
 * listeners guard their state with a mutex. The fixture also checks that no platform object
 * outlives a test.
 */
#include "ReplayCaptureRun.h"
#include "ReplayDeviceSource.h"
#include "ReplayRecording.h"

#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/AVFoundation/AVFrameRateRange.h"
#include "Platform/CoreMedia/CMBlockBuffer.h"
#include "Platform/CoreMedia/CMSampleBuffer.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Sources/SourceDevices.h"

#include <glog/logging.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <stdlib.h>

namespace KorosPlatform::Replay {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Comes from the build; when it is empty, SetUp skips the tests.
const std::string FFMPEG = KOROS_FFMPEG;
constexpr int WIDTH = 32;
constexpr int HEIGHT = 24;
// Four bytes per pixel, as in ffmpeg's bgra output: 32 * 24 * 4 = 3072, the size the frame rows of
// the events file give.
constexpr std::size_t FRAME_BYTES = WIDTH * HEIGHT * 4;

// Output of a command, or empty when it failed.
std::string CommandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char chunk[65536];
    std::size_t read = 0;
    // Appended by length, not as a C string, because raw frames and samples contain zero bytes.
    while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, read);
    }
    // pclose waits for the command and returns its status. On failure the partial output is thrown
    // away, so a caller cannot take half a decoding for a reference.
    return ::pclose(pipe) == 0 ? output : std::string();
}

void WriteText(const fs::path& path, const std::string& text)
{
    // Replaces what the file held. The temporary stream is closed at the end of the statement, so
    // a loader called next finds the text on disk.
    std::ofstream(path, std::ios::binary) << text;
}

// The glog lines written while it lives, from any thread.
class LogLines final : public google::LogSink {
public:
    // The members are constructed before this body runs, so a line logged by another thread right
    // after the registration finds the mutex and the list ready. The destructor unregisters before
    // they go.
    LogLines() { google::AddLogSink(this); }
    ~LogLines() override { google::RemoveLogSink(this); }
    // glog holds the address of this object, which a copy would not share.
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Called by glog on the logging thread.
    void send(google::LogSeverity severity, const char*, const char*, int, const google::LogMessageTime&,
              const char* message, std::size_t length) override
    {
        std::lock_guard lock(m_mutex);
        // glog passes the text with a length and without a terminating zero, so the length has to
        // be used.
        m_lines.emplace_back(severity, std::string(message, length));
    }
    // How many lines of that severity hold `text`.
    std::size_t count(google::LogSeverity severity, const std::string& text) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const auto& line) {
            return line.first == severity && line.second.find(text) != std::string::npos;
        }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<google::LogSeverity, std::string>> m_lines;
};

// What a session hears from its run.
class RecordingListener final : public CaptureRunListener {
public:
    // A copy of what one deliver() call showed, so that tests can read it after the sample buffer
    // is gone.
    struct Delivery {
        CMMediaType mediaType = 0;
        bool dropped = false;
        bool live = false;
        // Video: the pixels, empty when the buffer refused to lock; audio: the samples.
        std::vector<std::uint8_t> bytes;
        // Taken on entry to deliver(), before the pixels are copied, so that copying does not
        // count as lateness.
        std::chrono::steady_clock::time_point at;
        std::size_t width = 0;
        std::size_t height = 0;
    };

    // Runs on the run's threads. It copies the contents first and takes the lock for the append
    // alone, so a test polling of() is not held up by the copying.
    DeliveryCounts deliver(CMSampleBufferRef sample, CMMediaType mediaType, bool dropped, bool live) override
    {
        Delivery delivery{mediaType, dropped, live, {}, std::chrono::steady_clock::now()};
        if (mediaType == kCMMediaType_Video) {
            CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(sample);
            delivery.width = CVPixelBufferGetWidth(pixels);
            delivery.height = CVPixelBufferGetHeight(pixels);
            // A buffer that will not lock is still recorded, with empty bytes: this is how the
            // tests recognize the delivery made for a decode error.
            if (CVPixelBufferLockBaseAddress(pixels, 0) == kCVReturnSuccess) {
                const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(pixels));
                // Row by row, because a row in memory may be longer than width * 4. The copy has
                // no padding and can be compared directly with ffmpeg's raw video.
                for (std::size_t row = 0; row < CVPixelBufferGetHeight(pixels); ++row) {
                    const auto* start = base + row * CVPixelBufferGetBytesPerRow(pixels);
                    delivery.bytes.insert(delivery.bytes.end(), start, start + CVPixelBufferGetWidth(pixels) * 4);
                }
                CVPixelBufferUnlockBaseAddress(pixels, 0);
            }
        } else {
            AudioBufferList list{};
            CMBlockBufferRef block = nullptr;
            // The list points into the block buffer, which this call retains for the caller. The
            // bytes are therefore copied before the block is released below.
            CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sample, nullptr, &list, sizeof list, nullptr,
                                                                    nullptr, 0, &block);
            // The list has room for one buffer, which is enough for mono or interleaved sound.
            if (list.mNumberBuffers == 1) {
                const auto* data = static_cast<const std::uint8_t*>(list.mBuffers[0].mData);
                delivery.bytes.assign(data, data + list.mBuffers[0].mDataByteSize);
            }
            if (block != nullptr) {
                CFRelease(block);
            }
        }
        std::lock_guard lock(m_mutex);
        m_deliveries.push_back(std::move(delivery));
        // Empty counts hold no call futures, so this listener gives the run nothing to wait for;
        // HeldCallListener does the opposite.
        return {};
    }
    void runDidStart() override { }
    void runDidStop() override { }
    void runDidFail(const char*) override { }

    // Returns copies in order of arrival, so the result stays valid while further deliveries are
    // appended.
    std::vector<Delivery> of(CMMediaType mediaType) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Delivery> found;
        for (const Delivery& delivery : m_deliveries) {
            if (delivery.mediaType == mediaType) {
                found.push_back(delivery);
            }
        }
        return found;
    }

    // Waits for at least `video` and `audio` deliveries; the timeout only keeps a broken build from hanging.
    bool waitFor(std::size_t video, std::size_t audio) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Counts video deliveries of any kind, including dropped ones and those without bytes.
        // More than asked may have arrived by the time this returns, so an exact count has to be
        // checked separately.
        while (of(kCMMediaType_Video).size() < video || of(kCMMediaType_Audio).size() < audio) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Delivery> m_deliveries;
};

// A recording as `record` leaves it, made by ffmpeg: 5 frames of 32x24 (lossless ffv1, BGR0), 8 kHz mono
// 16-bit sound, and events.csv with a skipped frame, a decode error and a frame the queue dropped.
class ReplaySessionTest : public testing::Test {
protected:
    // Must equal runStartUs in the summaries. Event times are on the same clock: the first frame
    // at 1033000 is due 33 ms into the run.
    static constexpr std::int64_t RUN_START = 1000000;

    void SetUp() override
    {
        if (FFMPEG.empty()) {
            GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
        }
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable string.
        std::string pattern = (fs::path(testing::TempDir()) / "koros-replay-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Read before the test creates any platform object; TearDown expects to find the same
        // number again.
        objectsBefore = NSObject::liveObjectCount();
        const std::string file = (folder / "take.mkv").string();
        // ffmpeg writes to the file and leaves standard output empty, so "echo made" supplies the
        // output that tells success from failure.
        ASSERT_FALSE(CommandOutput(FFMPEG +
                                   " -v error -f lavfi -i testsrc2=size=32x24:rate=30 -f lavfi -i "
                                   "sine=frequency=440:sample_rate=8000 -frames:v 5 -t 0.2 -c:v ffv1 -pix_fmt bgr0 "
                                   "-c:a pcm_s16le -ac 1 -y " +
                                   file + " && echo made")
                         .empty());
        // The independent reference: ffmpeg's own decoding of the same file.
        referenceFrames = CommandOutput(FFMPEG + " -v error -i " + file + " -f rawvideo -pix_fmt bgra -");
        referenceSamples = CommandOutput(FFMPEG + " -v error -i " + file + " -f s16le -");
        // These sizes are what the tests index into: five whole frames, and at least 800 bytes of
        // sound, of which the events use 160 + 320 + 160 = 640.
        ASSERT_EQ(referenceFrames.size(), 5 * FRAME_BYTES);
        ASSERT_GE(referenceSamples.size(), 800u);
        WriteText(folder / "take.devices.json", DevicesJson(WIDTH, HEIGHT));
        // There are six frame rows for five frames in the file: the "dropped" row with timestamp
        // 1133000 marks the frame of that time as missing from it. Video deliveries are the six
        // frames, the skipped one and the decode error, eight in all; the "dropped" row adds none.
        // For sound, 160 bytes are 80 samples of 16 bits, or 10 ms at 8 kHz.
        WriteText(folder / "take.events.csv", "kind,timestamp_us,duration_us,bytes,arrival_us\n"
                                              "frame,1033000,33333,3072,1\n"
                                              "audio,1040000,10000,160,1\n"
                                              "frame,1066000,33333,3072,1\n"
                                              "skipped,1080000,,0,\n"
                                              "audio,1050000,20000,320,1\n"
                                              "frame,1100000,33333,3072,1\n"
                                              "frame,1133000,33333,3072,1\n"
                                              "dropped,1133000,,0,\n"
                                              "decode_error,1150000,,0,\n"
                                              "audio,1070000,10000,160,1\n"
                                              "frame,1166000,33333,3072,1\n"
                                              "frame,1200000,33333,3072,1\n");
        WriteText(folder / "take.summary.json", R"({"schemaVersion": 1, "runStartUs": 1000000})");
    }

    void TearDown() override
    {
        // Errors are ignored because the folder may be gone or, after a skip, may not have been
        // made.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        // After a skip, objectsBefore was not set, so there is nothing to compare with.
        if (!FFMPEG.empty()) {
            EXPECT_EQ(NSObject::liveObjectCount(), objectsBefore);
        }
    }

    // The size goes into setting 1, the one "recorded" names for the camera. With 32x24 it agrees
    // with the file; the refusal test passes 64x48 to make the two disagree.
    static std::string DevicesJson(int width, int height)
    {
        return R"({"schemaVersion": 1, "files": {"recording": "take.mkv", "events": "take.events.csv",
            "summary": "take.summary.json"}, "devices": [
            {"id": "cam", "name": "Camera", "captureType": 4, "recorded": {"video": 1}, "settings": [
              {"index": 0, "name": "64x48", "captureType": 4, "width": 64, "height": 48, "frameRates": ["15/1"]},
              {"index": 1, "name": "x", "captureType": 4, "width": )" +
               std::to_string(width) + R"(, "height": )" + std::to_string(height) +
               R"(, "frameRates": ["1/1", "30000/1001"], "pixelAspect": "10/11"},
              {"index": 2, "name": "16x12", "captureType": 4, "width": 16, "height": 12, "frameRates": ["30/1"]}]},
            {"id": "mic", "name": "Microphone", "captureType": 2, "recorded": {"audio": 0}, "settings": [
              {"index": 0, "name": "mono", "captureType": 2, "sampleRate": 8000, "channels": 1}]}]})";
    }

    // The index counts frames in the file, 0 to 4, not events or deliveries.
    std::vector<std::uint8_t> ReferenceFrame(std::size_t index) const
    {
        const auto* start = reinterpret_cast<const std::uint8_t*>(referenceFrames.data()) + index * FRAME_BYTES;
        return {start, start + FRAME_BYTES};
    }

    // A run of all the source's devices that delivers to `listener`, video always and audio if asked.
    static auto CreateRun(ReplayDeviceSource& source, CaptureRunListener& listener, bool wantsAudio)
    {
        CaptureRunRequest request;
        request.devices = source.presentDevices();
        request.wantsVideo = true;
        request.wantsAudio = wantsAudio;
        // The run gets a plain pointer, so the listener has to outlive it. The tests declare the
        // listener before the run, which destroys them in the right order.
        request.listener = &listener;
        return source.createRun(request);
    }

    // The setting the camera's session plays, of those it lists.
    static void ChooseSetting(AVCaptureDevice* camera, std::size_t index)
    {
        // The format is changed between lock and unlock, as AVCaptureDevice requires. A failed
        // assertion leaves this helper, not the test that called it.
        ASSERT_TRUE(camera->lockForConfiguration());
        camera->setActiveFormat(static_cast<AVCaptureDeviceFormat*>(camera->formats()->objectAtIndex(index)));
        camera->unlockForConfiguration();
    }

    // Plays the recording's devices through one run until `video` frames and `audio` buffers arrived, the
    // camera with its setting `videoSetting` when one is given.
    void Play(const std::string& options, RecordingListener& listener, std::size_t video, std::size_t audio,
              std::optional<std::size_t> videoSetting = std::nullopt)
    {
        ReplayDeviceSource source({LoadReplayRecording(folder.string())}, ParseReplayOptions(options));
        if (videoSetting) {
            // Done before the run is created, so that the run finds the chosen setting. The camera
            // is the first device in the recording's list.
            ChooseSetting(source.presentDevices()[0].get(), *videoSetting);
        }
        const auto run = CreateRun(source, listener, true);
        ASSERT_EQ(run->start(), CaptureRun::Transition::Done);
        // An expectation, not an assertion: after a timeout the run must still be stopped, as the
        // listener belongs to the caller.
        EXPECT_TRUE(listener.waitFor(video, audio));
        EXPECT_EQ(run->stop(false), CaptureRun::Transition::Done);
    }

    fs::path folder;
    std::string referenceFrames;
    std::string referenceSamples;
    std::int64_t objectsBefore = 0;
};

TEST_F(ReplaySessionTest, OffersTheRecordedDevicesWithTheirSettings)
{
    // The same recording twice, once by its folder and once by its devices.json: both ways of
    // naming it must load, and the repeated IDs must be told apart.
    ReplayDeviceSource source(
        {LoadReplayRecording(folder.string()), LoadReplayRecording((folder / "take.devices.json").string())},
        ReplayOptions{});
    const auto devices = source.presentDevices();
    ASSERT_EQ(devices.size(), 4u);
    std::vector<std::string> ids;
    for (const auto& device : devices) {
        ids.push_back(device->uniqueID()->stdString());
    }
    // "replay:" goes before the recorded ID, and the second recording's devices get "#2" because
    // the first has taken the plain names.
    EXPECT_EQ(ids, (std::vector<std::string>{"replay:cam", "replay:mic", "replay:cam#2", "replay:mic#2"}));
    EXPECT_EQ(devices[0]->localizedName()->stdString(), "Camera");
    EXPECT_TRUE(DeviceHasMediaType(devices[0].get(), kCMMediaType_Video));
    EXPECT_TRUE(DeviceHasMediaType(devices[1].get(), kCMMediaType_Audio));
    // The recorded setting (the second) first, so that it is the default, then the others in their order.
    ASSERT_EQ(devices[0]->formats()->count(), 3u);
    std::vector<std::pair<int, int>> sizes;
    for (std::size_t index = 0; index < 3; ++index) {
        auto* setting = static_cast<AVCaptureDeviceFormat*>(devices[0]->formats()->objectAtIndex(index));
        const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(setting->formatDescription());
        sizes.emplace_back(size.width, size.height);
    }
    // In the JSON the order is 64x48, 32x24, 16x12. Moving the recorded one to the front changes
    // nothing in the order of the other two.
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{WIDTH, HEIGHT}, {64, 48}, {16, 12}}));
    auto* format = static_cast<AVCaptureDeviceFormat*>(devices[0]->formats()->objectAtIndex(0));
    EXPECT_EQ(devices[0]->activeFormat(), format);
    // Each recorded rate is a range of its own, so the same rates are listed again.
    NSArray* ranges = format->videoSupportedFrameRateRanges();
    ASSERT_EQ(ranges->count(), 2u);
    // The shortest frame duration is the rate turned upside down: 30000/1001 frames per second
    // gives 1001/30000 s. Both parts are checked, so a rounded rate would fail.
    const CMTime ntsc = static_cast<AVFrameRateRange*>(ranges->objectAtIndex(1))->minFrameDuration();
    EXPECT_EQ(ntsc.value, 1001);
    EXPECT_EQ(ntsc.timescale, 30000);
    auto* audio = static_cast<AVCaptureDeviceFormat*>(devices[1]->formats()->objectAtIndex(0));
    const AudioStreamBasicDescription* asbd =
        CMAudioFormatDescriptionGetStreamBasicDescription(audio->formatDescription());
    ASSERT_NE(asbd, nullptr);
    EXPECT_EQ(asbd->mSampleRate, 8000);
    EXPECT_EQ(asbd->mChannelsPerFrame, 1u);
    EXPECT_EQ(asbd->mBitsPerChannel, 16u);
}

TEST_F(ReplaySessionTest, DeliversTheRecordedPixelsSkipsDecodeErrorsAndAudioSizes)
{
    RecordingListener listener;
    // At speed=max the recorded pauses are not waited for, so this test checks contents and order;
    // KeepsTheRecordedIntervalsAtFullSpeed checks the timing.
    Play("speed=max", listener, 8, 3);
    const auto video = listener.of(kCMMediaType_Video);
    ASSERT_EQ(video.size(), 8u);
    // frame, frame, skipped, frame, frame not in the file (the one before it again), decode error, frame, frame.
    const std::vector<std::vector<std::uint8_t>> expected = {ReferenceFrame(0), ReferenceFrame(1), ReferenceFrame(1),
                                                             ReferenceFrame(2), ReferenceFrame(2), {},
                                                             ReferenceFrame(3), ReferenceFrame(4)};
    for (std::size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i].bytes, expected[i]) << "video delivery " << i;
        // Index 2 is the "skipped" row: it arrives marked as dropped and shows the picture before
        // it. The repeat at index 4 is an ordinary delivery, since that frame was delivered when
        // recorded and is just absent from the file.
        EXPECT_EQ(video[i].dropped, i == 2) << "video delivery " << i;
        EXPECT_FALSE(video[i].live) << "speed=max waits for the consumer instead of dropping";
    }
    const auto audio = listener.of(kCMMediaType_Audio);
    ASSERT_EQ(audio.size(), 3u);
    std::vector<std::uint8_t> samples;
    for (const auto& buffer : audio) {
        samples.insert(samples.end(), buffer.bytes.begin(), buffer.bytes.end());
    }
    EXPECT_EQ(audio[0].bytes.size(), 160u);
    EXPECT_EQ(audio[1].bytes.size(), 320u);
    EXPECT_EQ(audio[2].bytes.size(), 160u);
    // Joined, the buffers must be the first 640 bytes of the sound: the recorded sizes cut the
    // stream without a gap or an overlap.
    EXPECT_EQ(std::string(samples.begin(), samples.end()), referenceSamples.substr(0, 640));
}

TEST_F(ReplaySessionTest, ARecordingAtALaterSettingPlaysThatSettingByDefault)
{
    // The camera recorded with its second setting, 32x24: replayed, that one is the setting a session
    // captures with unless told otherwise, and the frames come at its size.
    ReplayDeviceSource source({LoadReplayRecording(folder.string())}, ParseReplayOptions("speed=max"));
    AVCaptureDevice* camera = source.presentDevices()[0].get();
    const CMVideoDimensions chosen =
        CMVideoFormatDescriptionGetDimensions(DeviceActiveFormat(camera, kCMMediaType_Video)->formatDescription());
    EXPECT_EQ(chosen.width, WIDTH);
    EXPECT_EQ(chosen.height, HEIGHT);
    RecordingListener listener;
    const auto run = CreateRun(source, listener, false);
    ASSERT_EQ(run->start(), CaptureRun::Transition::Done);
    // The run was created without sound, so it waits for video alone.
    EXPECT_TRUE(listener.waitFor(8, 0));
    run->stop(false);
    const auto video = listener.of(kCMMediaType_Video);
    ASSERT_EQ(video.size(), 8u);
    for (const auto& frame : video) {
        EXPECT_EQ(frame.width, static_cast<std::size_t>(chosen.width));
        EXPECT_EQ(frame.height, static_cast<std::size_t>(chosen.height));
    }
    // Comparing the first and last pictures shows that the frames are passed on unscaled and that
    // the stream reaches the file's last frame.
    EXPECT_EQ(video[0].bytes, ReferenceFrame(0));
    EXPECT_EQ(video[7].bytes, ReferenceFrame(4));
}

// Another listed setting gets whole pictures of its size: the recorded frames scaled as ffmpeg's scale
// filter scales them with the same swscale flags, bit for bit.
TEST_F(ReplaySessionTest, AnotherSettingGetsTheFramesScaledToItsSize)
{
    struct Case {
        // A position in formats(), as ChooseSetting takes it.
        std::size_t setting;
        int width;
        int height;
    };
    for (const Case& chosen : {Case{1, 64, 48}, Case{2, 16, 12}}) {
        SCOPED_TRACE(std::to_string(chosen.width) + "x" + std::to_string(chosen.height));
        // 64 * 48 * 4 = 12288 bytes for the first case and 16 * 12 * 4 = 768 for the second.
        const std::size_t frameBytes = static_cast<std::size_t>(chosen.width * chosen.height * 4);
        const std::string scaled =
            CommandOutput(FFMPEG + " -v error -i " + (folder / "take.mkv").string() + " -vf scale=" +
                          std::to_string(chosen.width) + ":" + std::to_string(chosen.height) +
                          ":flags=bicubic+accurate_rnd+bitexact -f rawvideo -pix_fmt bgra -");
        ASSERT_EQ(scaled.size(), 5 * frameBytes);
        // Cuts picture `index`, 0 to 4, out of ffmpeg's output, where the pictures follow one
        // another without padding.
        const auto reference = [&](std::size_t index) {
            return std::vector<std::uint8_t>(scaled.begin() + static_cast<std::ptrdiff_t>(index * frameBytes),
                                             scaled.begin() + static_cast<std::ptrdiff_t>((index + 1) * frameBytes));
        };
        // Both are made anew for each size, before the run starts, so that the counts below belong
        // to this case.
        const LogLines log;
        RecordingListener listener;
        Play("speed=max", listener, 8, 3, chosen.setting);
        const auto video = listener.of(kCMMediaType_Video);
        ASSERT_EQ(video.size(), 8u);
        // As at the recorded size: the skipped frame and the one the queue dropped show the frame before.
        const std::vector<std::vector<std::uint8_t>> expected = {reference(0), reference(1), reference(1),
                                                                 reference(2), reference(2), {},
                                                                 reference(3), reference(4)};
        for (std::size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(video[i].width, static_cast<std::size_t>(chosen.width)) << "video delivery " << i;
            EXPECT_EQ(video[i].height, static_cast<std::size_t>(chosen.height)) << "video delivery " << i;
            EXPECT_EQ(video[i].bytes, expected[i]) << "video delivery " << i;
        }
        // The scaling is announced once for the run, not once for each of its pictures.
        EXPECT_EQ(log.count(google::GLOG_INFO, "frames are scaled from 32x24 to " + std::to_string(chosen.width) +
                                                   "x" + std::to_string(chosen.height)),
                  1u);
    }
}

TEST_F(ReplaySessionTest, AStartOffsetPlaysItsFirstFrameOnTimeAndKeepsThePacing)
{
    // 10 s of 640x360 at 30 fps, a key frame every 30 frames; the events as the recorder writes them, the
    // file's first frame at the first frame event.
    const fs::path take = folder / "long";
    // Inside the fixture's folder, so TearDown removes it with the rest.
    fs::create_directories(take);
    const std::string file = (take / "long.mkv").string();
    ASSERT_FALSE(CommandOutput(FFMPEG + " -v error -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 300 -c:v ffv1 "
                                        "-g 30 -pix_fmt bgr0 -y " + file + " && echo made")
                     .empty());
    constexpr std::int64_t PERIOD = 33333;
    std::string events = "kind,timestamp_us,duration_us,bytes,arrival_us\n";
    for (std::int64_t frame = 0; frame < 300; ++frame) {
        // Frame n of the file lies (n + 1) periods after the run start. Frame 245 is at 246 *
        // 33333 = 8199918 us, just before the offset of 8.2 s, and frame 246 at 8233251 us, just
        // after it.
        events += "frame," + std::to_string(RUN_START + (frame + 1) * PERIOD) + "," + std::to_string(PERIOD) +
                  ",921600,1\n";
    }
    WriteText(take / "long.events.csv", events);
    WriteText(take / "long.summary.json", R"({"schemaVersion": 1, "runStartUs": 1000000})");
    WriteText(take / "long.devices.json", R"({"schemaVersion": 1, "files": {"recording": "long.mkv",
        "events": "long.events.csv", "summary": "long.summary.json"}, "devices": [
        {"id": "cam", "name": "Camera", "captureType": 4, "recorded": {"video": 0}, "settings": [
          {"index": 0, "name": "640x360", "captureType": 4, "width": 640, "height": 360, "frameRates": ["30/1"]}]}]})");
    // From 8.2 s on: the first frame is the file's frame 246 (8.2333 s after the run start, so 33 ms after
    // the start of the replay), six frames after a key frame.
    constexpr std::size_t FIRST = 246;
    // Enough frames to see the pacing: 19 intervals, a little over 0.6 s.
    constexpr std::size_t FRAMES = 20;
    constexpr std::size_t BYTES = 640 * 360 * 4;
    // The three frames from 246 to 248. The commas are escaped because a bare one would end the
    // filter, and "-vsync 0" keeps ffmpeg from repeating frames to fill the time before the
    // selection.
    const std::string reference = CommandOutput(FFMPEG + " -v error -i " + file + " -vf 'select=between(n\\," +
                                                std::to_string(FIRST) + "\\," + std::to_string(FIRST + 2) +
                                                ")' -vsync 0 -f rawvideo -pix_fmt bgra -");
    ASSERT_EQ(reference.size(), 3 * BYTES);

    // Without speed=max the replay keeps the recorded times, which is what is measured here.
    ReplayDeviceSource source({LoadReplayRecording(take.string())}, ParseReplayOptions("start=8.2"));
    RecordingListener listener;
    const auto run = CreateRun(source, listener, false);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run->start(), CaptureRun::Transition::Done);
    EXPECT_TRUE(listener.waitFor(FRAMES, 0));
    run->stop(false);
    const auto video = listener.of(kCMMediaType_Video);
    // More than 20 may have come before the stop took effect.
    ASSERT_GE(video.size(), FRAMES);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(video[i].bytes.begin(), video[i].bytes.end()), reference.substr(i * BYTES, BYTES))
            << "frame " << FIRST + i;
    }
    const auto microseconds = [](auto duration) {
        return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    };
    // The frame's time less the run start and less the offset: 247 * 33333 - 8200000 = 33251 us
    // after the replay starts.
    const std::int64_t firstDue = RUN_START + static_cast<std::int64_t>(FIRST + 1) * PERIOD - RUN_START - 8200000;
    // Decoding the 246 frames before it took about 0.6 s here; the six from the key frame take 15 ms.
    const std::int64_t first = microseconds(video[0].at - started);
    EXPECT_GE(first, firstDue);
    // The clock was read before start(), so opening and seeking count too. The margin of 250 ms is
    // well below the time that decoding from the beginning takes, so a replay that does not seek
    // fails here.
    EXPECT_LE(first, firstDue + 250000) << "the first frame came late";
    // Each frame at its recorded place after the first: not the frames held back by decoding, in a bunch.
    for (std::size_t i = 1; i < FRAMES; ++i) {
        // Measured from the first frame's arrival, so if that one was a little late, the gaps
        // after it look shorter. The 10 ms allow for this: frame 1 must come at least 23333 us
        // after the first.
        EXPECT_GE(microseconds(video[i].at - video[0].at), static_cast<std::int64_t>(i) * PERIOD - 10000)
            << "frame " << i << " after the first came early";
    }
}

TEST_F(ReplaySessionTest, KeepsTheRecordedIntervalsAtFullSpeed)
{
    RecordingListener listener;
    const auto started = std::chrono::steady_clock::now();
    // No options: the recorded speed, from the beginning, without a loop.
    Play("", listener, 8, 3);
    const auto video = listener.of(kCMMediaType_Video);
    ASSERT_EQ(video.size(), 8u);
    // Never early: each event waits for its recorded place after the run start.
    const std::int64_t offsets[] = {33000, 66000, 80000, 100000, 133000, 150000, 166000, 200000};
    for (std::size_t i = 0; i < video.size(); ++i) {
        // The offsets are the event times less the run start, without the "dropped" row. The clock
        // started before the recording was loaded, which can make a frame look later but not
        // earlier, so a lower bound holds on a slow machine too.
        EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(video[i].at - started).count(), offsets[i]);
        // At the recorded speed the deliveries are marked live, the reverse of speed=max.
        EXPECT_TRUE(video[i].live);
    }
}

TEST_F(ReplaySessionTest, StartOffsetSkipsTheBeginningAndLoopPlaysItAgain)
{
    RecordingListener listener;
    // From 0.06 s on: seven video events and the last audio buffer, then the same again.
    Play("start=0.06,loop,speed=max", listener, 9, 2);
    const auto video = listener.of(kCMMediaType_Video);
    // The loop goes on until the stop, so there may be more than asked for.
    ASSERT_GE(video.size(), 9u);
    // The offset puts the start at 1060000: the frame at 1033000 is left out and the one at
    // 1066000, the file's second, comes first. Seven video events remain, so index 7 begins the
    // next round with the same picture and index 8 is its skipped frame.
    EXPECT_EQ(video[0].bytes, ReferenceFrame(1));
    EXPECT_TRUE(video[1].dropped);
    EXPECT_EQ(video[2].bytes, ReferenceFrame(2));
    EXPECT_EQ(video[6].bytes, ReferenceFrame(4));
    EXPECT_EQ(video[7].bytes, ReferenceFrame(1));
    EXPECT_TRUE(video[8].dropped);
    const auto audio = listener.of(kCMMediaType_Audio);
    ASSERT_GE(audio.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // The two earlier buffers, 160 + 320 = 480 bytes, lie before the offset. Their samples
        // must be passed over, in the second round as well, so that the third buffer gets its own
        // sound.
        EXPECT_EQ(std::string(audio[i].bytes.begin(), audio[i].bytes.end()), referenceSamples.substr(480, 160));
    }
}

TEST_F(ReplaySessionTest, ACutFileEndsTheStreamCleanly)
{
    const fs::path file = folder / "take.mkv";
    // CommandOutput copes with binary output, so "cat" serves to read the file.
    std::string bytes = CommandOutput("cat " + file.string());
    // Keeps the header and about half of the packets.
    WriteText(file, bytes.substr(0, bytes.size() / 2));
    RecordingListener listener;
    // Loading has to accept the cut file: the end of the data is met later, while playing.
    ReplayDeviceSource source({LoadReplayRecording(folder.string())}, ParseReplayOptions("speed=max"));
    const auto run = CreateRun(source, listener, false);
    run->start();
    EXPECT_TRUE(listener.waitFor(1, 0));
    // How many pictures survive the cut is not known, so the test waits a moment for the rest
    // instead of waiting for a count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run->stop(false);
    const auto video = listener.of(kCMMediaType_Video);
    EXPECT_LT(video.size(), 8u);
    for (std::size_t i = 0; i < video.size(); ++i) {
        if (!video[i].bytes.empty()) {
            // A delivery has a whole picture or none; a packet cut in the middle must not give a
            // shorter one.
            EXPECT_EQ(video[i].bytes.size(), FRAME_BYTES);
        }
    }
    EXPECT_EQ(video[0].bytes, ReferenceFrame(0));
}

// A delegate call that is still running when the run is stopped: the plugin's delegate may end its session
// from inside the call. The call (its future) is held open until the stop has returned, which it must do
// although the video thread, at speed=max, waits for that very call.
class HeldCallListener final : public CaptureRunListener {
public:
    DeliveryCounts deliver(CMSampleBufferRef, CMMediaType, bool, bool) override
    {
        // Returns at once, with a future that stays unready until finishCall(). To the run, the
        // buffer has been handed over but the delegate is still busy with it.
        std::lock_guard lock(m_mutex);
        ++m_deliveries;
        m_delivered.notify_all();
        DeliveryCounts counts;
        counts.delivered = 1;
        counts.calls.push_back(m_call);
        return counts;
    }
    void runDidStart() override { }
    void runDidStop() override { }
    void runDidFail(const char*) override { }

    bool waitForFirstDelivery()
    {
        std::unique_lock lock(m_mutex);
        return m_delivered.wait_for(lock, std::chrono::seconds(10), [this] { return m_deliveries > 0; });
    }
    // May be called once: setting a promise a second time throws.
    void finishCall() { m_finish.set_value(); }
    int deliveries() const
    {
        std::lock_guard lock(m_mutex);
        return m_deliveries;
    }

private:
    // Guards m_deliveries, which the run's thread raises while the test reads it.
    mutable std::mutex m_mutex;
    std::condition_variable m_delivered;
    int m_deliveries = 0;
    std::promise<void> m_finish;
    // Declared after m_finish, which its initializer uses. It is shared because get_future() can
    // be called once, while each delivery hands out a copy.
    std::shared_future<void> m_call = m_finish.get_future().share();
};

TEST_F(ReplaySessionTest, AStopFromInsideADelegateCallAtFullSpeedReturns)
{
    HeldCallListener listener;
    ReplayDeviceSource source({LoadReplayRecording(folder.string())}, ParseReplayOptions("speed=max"));
    const auto run = CreateRun(source, listener, false);
    ASSERT_EQ(run->start(), CaptureRun::Transition::Done);
    ASSERT_TRUE(listener.waitForFirstDelivery());
    // On a thread of its own, so that a stop that hangs can be noticed and reported.
    auto stopped = std::async(std::launch::async, [&run] { run->stop(false); });
    const bool returned = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Must come before the wait below: if the stop does hang on the call, this lets it end, and
    // the test fails with its message instead of blocking.
    listener.finishCall();
    stopped.wait();
    EXPECT_TRUE(returned) << "the stop waited for the delegate call that made it";
    // The one call was held open throughout, so a second delivery would mean that the run had not
    // waited for it.
    EXPECT_EQ(listener.deliveries(), 1) << "at speed=max a buffer waits until the one before has been taken";
}

TEST_F(ReplaySessionTest, RefusesFoldersItCannotReplay)
{
    // Turns the outcome into text. "accepted" contains none of the expected messages, so a
    // recording that loads by mistake fails the check; an exception of another type fails the
    // test.
    const auto refusal = [this](const std::string& entry) {
        try {
            LoadReplayRecording(entry);
            return std::string("accepted");
        } catch (const ReplayError& error) {
            return std::string(error.what());
        }
    };
    EXPECT_THAT(refusal((folder / "nothing-here").string()),
                HasSubstr("neither a recording's folder nor its devices.json"));

    // From here on the steps build on one another: each breaks one thing, and what it broke is put
    // right before a later step that needs it.
    WriteText(folder / "take.devices.json", DevicesJson(64, 48));
    EXPECT_THAT(refusal(folder.string()), HasSubstr("its video is 32x24, and cam recorded 64x48"));

    // JSON that stops in the middle, as a file written in part would.
    WriteText(folder / "take.devices.json", "{\"schemaVersion\": 1, \"files\": ");
    EXPECT_THAT(refusal(folder.string()), HasSubstr("take.devices.json: devices.json is not JSON"));

    WriteText(folder / "take.devices.json", DevicesJson(WIDTH, HEIGHT));
    WriteText(folder / "other.devices.json", DevicesJson(WIDTH, HEIGHT));
    EXPECT_THAT(refusal(folder.string()), HasSubstr("several recordings"));
    // With two device lists in the folder the later steps would all be refused for that reason, so
    // the second one has to go.
    fs::remove(folder / "other.devices.json");

    // A header without rows: the file can be read but gives nothing to play.
    WriteText(folder / "take.events.csv", "kind,timestamp_us,duration_us,bytes\n");
    EXPECT_THAT(refusal(folder.string()), HasSubstr("lists no frame nor audio buffer"));
    fs::remove(folder / "take.events.csv");
    EXPECT_THAT(refusal(folder.string()), HasSubstr("take.events.csv cannot be read"));

    // One frame row is enough to get past the check on events, so that the refusal comes from the
    // video file.
    WriteText(folder / "take.events.csv", "kind,timestamp_us,duration_us,bytes\nframe,1,2,3\n");
    WriteText(folder / "take.mkv", "not a matroska file");
    EXPECT_THAT(refusal(folder.string()), HasSubstr("take.mkv cannot be"));
    // A ".part" file in place of the recording is reported as an unfinished recording, with the
    // command that recovers it. Once that file is gone too, the plain "cannot be opened" is left.
    fs::rename(folder / "take.mkv", folder / "take.mkv.part");
    EXPECT_THAT(refusal(folder.string()),
                HasSubstr("was never finished (the recording was killed): 'koros-capture recover"));
    fs::remove(folder / "take.mkv.part");
    EXPECT_THAT(refusal(folder.string()), HasSubstr("take.mkv cannot be opened"));

    fs::remove_all(folder);
    // The folder is made again but empty, to tell a folder without a recording from the missing
    // path tried first.
    fs::create_directories(folder);
    EXPECT_THAT(refusal(folder.string()), HasSubstr("holds no devices.json"));
}

} // namespace
} // namespace KorosPlatform::Replay
