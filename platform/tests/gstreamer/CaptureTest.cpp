/*
 * Runs capture sessions over the GStreamer source against simulated cameras, microphones and a
 * capture card, and judges them by the buffers, notifications and ERROR log lines they leave
 * behind. The fixture creates a session per test; a test attaches inputs and recording outputs,
 * starts the session, may then pick a format, waits for buffers or an error, stops, and only then
 * examines what was recorded. Delegates run on dispatch queues, so tests wait on conditions and
 * read copies. Device state such as the active format outlives a session, so a test that changes
 * it may have to put it back, and plugged devices are removed in TearDown.
 */
#include "CaptureRecorders.h"
#include "TestDeviceProvider.h"

#include "sources/gstreamer/GStreamerDeviceSource.h"

#include "Platform/AVFoundation/AVCaptureAudioDataOutput.h"
#include "Platform/AVFoundation/AVCaptureDevice.h"
#include "Platform/AVFoundation/AVCaptureDeviceInput.h"
#include "Platform/AVFoundation/AVCaptureSession.h"
#include "Platform/AVFoundation/AVCaptureVideoDataOutput.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NSArray.h"

#include <glog/logging.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace {

using KorosGstTest::NotificationRecorder;
using KorosGstTest::RecordedBuffer;
using KorosGstTest::RecordingAudioDelegate;
using KorosGstTest::RecordingVideoDelegate;
using KorosGstTest::TestDeviceProvider;
using KorosGstTest::TestDeviceSetup;
using KorosGstTest::WaitFor;
using KorosPlatform::GstHandle;

using KorosGstTest::ActiveSource;
using KorosGstTest::CameraID;
using KorosGstTest::CardID;
using KorosGstTest::MicrophoneID;

// Gives the clock reading that frame timestamps are compared with. The seconds are widened before
// the multiplication, so the product is computed in 64 bits whatever the width of time_t: 2 s and
// 5 ns become 2000000005.
std::int64_t MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Compares the stored fraction, not the moment it stands for: 1/25 and 2/50 are different here.
// That makes the tests notice a duration that was rescaled or rounded on its way through the
// source. The epoch and the flags other than validity are ignored.
bool SameTime(CMTime a, CMTime b)
{
    return a.value == b.value && a.timescale == b.timescale && CMTIME_IS_VALID(a) == CMTIME_IS_VALID(b);
}

// Returns the first format with exactly this size and codec, or null when the device offers none.
// Frame rates play no part in the match; a caller that needs a certain rate passes a duration to
// configure.
AVCaptureDeviceFormat* VideoFormat(AVCaptureDevice* device, std::int32_t width, std::int32_t height, FourCharCode codec)
{
    for (auto* format : device->formats()->objectsOfType<AVCaptureDeviceFormat>()) {
        CMFormatDescriptionRef description = format->formatDescription();
        const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(description);
        if (CMFormatDescriptionGetMediaType(description) == kCMMediaType_Video && size.width == width
            && size.height == height && CMFormatDescriptionGetMediaSubType(description) == codec) {
            return format;
        }
    }
    return nullptr;
}

// Returns the first format with this rate and channel count, or null. Comparing the doubles
// exactly is fine for whole rates such as 44100, which a double holds without rounding.
AVCaptureDeviceFormat* AudioFormat(AVCaptureDevice* device, double rate, std::uint32_t channels)
{
    for (auto* format : device->formats()->objectsOfType<AVCaptureDeviceFormat>()) {
        const AudioStreamBasicDescription* asbd =
            CMAudioFormatDescriptionGetStreamBasicDescription(format->formatDescription());
        // A description without a stream description is passed over rather than dereferenced.
        if (asbd && asbd->mSampleRate == rate && asbd->mChannelsPerFrame == channels) {
            return format;
        }
    }
    return nullptr;
}

// The ERROR lines logged while it exists; glog calls send() on the logging thread.
class ErrorLog : public google::LogSink {
public:
    // Registration happens in the constructor body, when the mutex and the vector already exist,
    // and removal in the destructor body, before they are destroyed. A line logged at either edge
    // therefore finds both members alive.
    ErrorLog() { google::AddLogSink(this); }
    ~ErrorLog() override { google::RemoveLogSink(this); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    void send(google::LogSeverity severity, const char* /*full*/, const char* /*base*/, int /*line*/,
              const google::LogMessageTime& /*time*/, const char* message, std::size_t length) override
    {
        // Exactly ERROR: warnings and lower levels are left out, so tests can compare the list
        // with the few lines they expect.
        if (severity == google::GLOG_ERROR) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(message, length);
        }
    }

    // Returns a copy made under the lock, so a test can walk it while other threads go on logging.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// One platform session over the GStreamer source, set up the way the plug-in does it.
class GstCaptureTest : public testing::Test {
protected:
    // A skip returns before the session is created. The test body then does not run but TearDown
    // still does, so m_session can be null there.
    void SetUp() override
    {
        const std::string missing = TestDeviceProvider::missingElement(TestDeviceProvider::captureElements());
        if (!missing.empty()) {
            GTEST_SKIP() << "the GStreamer element " << missing << " is not installed";
        }
        ActiveSource().waitUntilIdle();
        m_session = NSRef<AVCaptureSession>::adopt(AVCaptureSession::alloc()->init());
    }

    // The session is stopped and released before its devices go away, so the cleanup is not a
    // device loss in the middle of a capture. This also ends a capture that a failed assertion
    // left running. The last wait lets the source take in the removals before the next test
    // begins.
    void TearDown() override
    {
        if (m_session) {
            m_session->stopRunning();
        }
        m_session = nullptr;
        for (auto& device : m_added) {
            TestDeviceProvider::remove(device.get());
        }
        ActiveSource().waitUntilIdle();
    }

    // Uses EXPECT because ASSERT needs a function returning void. An unknown id is recorded as a
    // failure and the null reference still goes back to the caller.
    NSRef<AVCaptureDevice> device(const std::string& id)
    {
        auto found = AVCaptureDevice::deviceWithUniqueID(NSString::stringWithStdString(id));
        EXPECT_TRUE(found) << id;
        return found;
    }

    // Both views of one simulated device: the GStreamer object is needed to pull it out again, and
    // the platform object can still be asked about its connection after that.
    struct Plugged {
        GstHandle<GstDevice> gstDevice;
        NSRef<AVCaptureDevice> device;
    };

    // Captures from camera until two frames came, each of this size and duration.
    void captureTwoFramesExpecting(AVCaptureDevice* camera, std::size_t width, std::size_t height, CMTime duration)
    {
        addInput(camera);
        auto frames = addVideoOutput();
        m_session->startRunning();
        ASSERT_TRUE(frames->waitForBuffers(2));
        m_session->stopRunning();
        // Looks at every buffer recorded up to the stop, not just the two waited for, so a single
        // frame in another format fails the test.
        for (const RecordedBuffer& frame : frames->buffers()) {
            EXPECT_EQ(frame.width, width);
            EXPECT_EQ(frame.height, height);
            EXPECT_TRUE(SameTime(frame.duration, duration));
        }
    }

    // The id has to be the one the source derives from the setup: camera("usb-0:7", "OPEN") is
    // looked up as "test:usb-0:7/OPEN". The lookup waits for the source to go idle, because the
    // device must have been taken in before it can be found.
    Plugged plug(const TestDeviceSetup& setup, const std::string& id)
    {
        auto gstDevice = TestDeviceProvider::makeDevice(setup);
        TestDeviceProvider::add(gstDevice.get());
        // Noted before the lookup, so TearDown removes the device even when it is not found.
        m_added.push_back(gstDevice);
        ActiveSource().waitUntilIdle();
        return {gstDevice, device(id)};
    }

    // The device must come from plug and still be plugged in: erase needs an iterator to an
    // existing element. Taking it out of m_added keeps TearDown from removing it a second time.
    void unplug(const Plugged& plugged)
    {
        TestDeviceProvider::remove(plugged.gstDevice.get());
        m_added.erase(std::find_if(m_added.begin(), m_added.end(),
                                   [&](const auto& held) { return held.get() == plugged.gstDevice.get(); }));
        ActiveSource().waitUntilIdle();
    }

    // Makes a new input on each call, which lets one device be added twice. A failed ASSERT ends
    // only this helper; the calling test goes on with its next statement.
    void addInput(AVCaptureDevice* device)
    {
        auto input = AVCaptureDeviceInput::deviceInputWithDevice(device);
        ASSERT_TRUE(input);
        ASSERT_TRUE(m_session->canAddInput(input));
        m_session->addInput(input);
    }

    NSRef<RecordingVideoDelegate> addVideoOutput()
    {
        auto delegate = RecordingVideoDelegate::make();
        auto output = NSRef<AVCaptureVideoDataOutput>::adopt(AVCaptureVideoDataOutput::alloc()->init());
        // A serial queue runs the delegate calls one at a time and in order, which the checks on
        // successive timestamps depend on.
        dispatch_queue_t queue = dispatch_queue_create("test.video", DISPATCH_QUEUE_SERIAL);
        output->setSampleBufferDelegate(delegate, queue);
        // Gives up the reference from dispatch_queue_create; from here on the queue lives by the
        // reference the output holds.
        dispatch_release(queue);
        m_session->addOutput(output);
        return delegate;
    }

    // Works like addVideoOutput but on a queue of its own, so audio and video callbacks can
    // overlap. Each delegate guards its own list.
    NSRef<RecordingAudioDelegate> addAudioOutput()
    {
        auto delegate = RecordingAudioDelegate::make();
        auto output = NSRef<AVCaptureAudioDataOutput>::adopt(AVCaptureAudioDataOutput::alloc()->init());
        dispatch_queue_t queue = dispatch_queue_create("test.audio", DISPATCH_QUEUE_SERIAL);
        output->setSampleBufferDelegate(delegate, queue);
        dispatch_release(queue);
        m_session->addOutput(output);
        return delegate;
    }

    // As the plug-in does right after startRunning.
    static void configure(AVCaptureDevice* device, AVCaptureDeviceFormat* format, CMTime frameDuration = kCMTimeInvalid)
    {
        // Catches a format lookup that found nothing before the device is touched.
        ASSERT_NE(format, nullptr);
        ASSERT_TRUE(device->lockForConfiguration());
        // The format goes first because the frame duration applies to the active format, and
        // AVFoundation resets the duration when the format changes.
        device->setActiveFormat(format);
        // Without a valid duration the format keeps its own default rate. Audio formats are set
        // this way too.
        if (CMTIME_IS_VALID(frameDuration)) {
            device->setActiveVideoMinFrameDuration(frameDuration);
        }
        device->unlockForConfiguration();
    }

    NSRef<AVCaptureSession> m_session;
    // Devices plugged in and not yet unplugged; TearDown removes these from the provider.
    std::vector<GstHandle<GstDevice>> m_added;
};

// One format to capture in. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores. The duration must be written with the value and
// timescale that frames will carry, since SameTime does not reduce fractions.
struct VideoCase {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    FourCharCode codec;
    CMTime frameDuration;
};

class VideoCaptureTest : public GstCaptureTest, public testing::WithParamInterface<VideoCase> {};

TEST_P(VideoCaptureTest, FramesComeInTheFormatAndRateSetAfterTheStart)
{
    const VideoCase& test = GetParam();
    auto camera = device(CameraID);
    addInput(camera);
    auto frames = addVideoOutput();
    // The recorders exist before the start so that no notification is missed, and listen to this
    // session alone.
    const NotificationRecorder started(AVCaptureSessionDidStartRunningNotification, m_session);
    const NotificationRecorder stopped(AVCaptureSessionDidStopRunningNotification, m_session);
    const NotificationRecorder failed(AVCaptureSessionRuntimeErrorNotification, m_session);
    // Read before the start, as its counterpart is read after the stop, so the two readings
    // enclose every frame's timestamp.
    const std::int64_t before = MonotonicNanoseconds();

    m_session->startRunning();
    configure(camera, VideoFormat(camera, test.width, test.height, test.codec), test.frameDuration);
    auto chosen = [&](const RecordedBuffer& buffer) {
        return !buffer.dropped && buffer.width == static_cast<std::size_t>(test.width)
            && buffer.height == static_cast<std::size_t>(test.height);
    };
    ASSERT_TRUE(frames->waitForBuffers(4, chosen));
    ASSERT_TRUE(started.waitFor([](const auto& senders) { return !senders.empty(); }));
    m_session->stopRunning();
    const std::int64_t after = MonotonicNanoseconds();
    // Counted after stopRunning returned; the last check compares against this number.
    const std::size_t atStop = frames->buffers().size();

    // The camera opened once, in the chosen format: no frame of the default one came first.
    const std::vector<RecordedBuffer> matching = frames->buffers();
    // Despite its name the list is unfiltered: it holds everything recorded, so one dropped buffer
    // or one of another size fails the test.
    for (std::size_t index = 0; index < matching.size(); ++index) {
        const RecordedBuffer& frame = matching[index];
        EXPECT_TRUE(chosen(frame)) << frame.width << "x" << frame.height;
        SCOPED_TRACE(index);
        EXPECT_EQ(frame.pixelFormat, kCVPixelFormatType_32BGRA);
        // BGRA takes 4 bytes a pixel and a row may be padded: 720 pixels need at least 2880 bytes.
        EXPECT_GE(frame.bytesPerRow, frame.width * 4);
        EXPECT_TRUE(SameTime(frame.duration, test.frameDuration));
        // Presentation times are CLOCK_MONOTONIC, like the host's chronometer.
        ASSERT_EQ(frame.presentation.timescale, 1000000000);
        EXPECT_GE(frame.presentation.value, before);
        EXPECT_LE(frame.presentation.value, after);
        // Timestamps must strictly increase; the first frame has nothing to be compared with.
        if (index > 0) {
            EXPECT_GT(frame.presentation.value, matching[index - 1].presentation.value);
        }
    }
    // Choosing a format after the start must not show up as a second start or stop.
    EXPECT_EQ(started.senders().size(), 1u);
    EXPECT_EQ(stopped.senders().size(), 1u);
    EXPECT_TRUE(failed.senders().empty());
    // stopRunning returned: nothing more reaches the delegate.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(frames->buffers().size(), atStop);
}

// Each case must be a format the camera offers, or VideoFormat returns null and configure fails.
// 1001/30000 s is about 33.37 ms, the 29.97 fps of NTSC; 1/25 s is 40 ms.
INSTANTIATE_TEST_SUITE_P(
    Formats, VideoCaptureTest,
    testing::Values(VideoCase{"Pal25", 720, 576, FourCC("2vuy"), CMTimeMake(1, 25)},
                    VideoCase{"Ntsc", 1280, 720, FourCC("yuvs"), CMTimeMake(1001, 30000)},
                    VideoCase{"RangeAt60", 320, 240, FourCC("420v"), CMTimeMake(1, 60)},
                    VideoCase{"ListAt15", 640, 480, FourCC("yuvs"), CMTimeMake(1, 15)}),
    [](const auto& info) { return info.param.name; });

// No duration is given here, so the expected 1001/30000 has to come from the format itself. A
// failed assertion inside the capture helper returns here, and the format is still restored.
TEST_F(GstCaptureTest, ADeviceConfiguredBeforeTheStartCapturesInItsActiveFormat)
{
    auto camera = device(CameraID);
    configure(camera, VideoFormat(camera, 1280, 720, FourCC("yuvs")));
    captureTwoFramesExpecting(camera, 1280, 720, CMTimeMake(1001, 30000));
    // Back to the default for the other tests.
    configure(camera, VideoFormat(camera, 640, 480, FourCC("yuvs")));
}

// PipeWire's videotestsrc node offers any size at any rate; opened at 3840x2160 and 240 fps it fell over.
TEST_F(GstCaptureTest, AnOpenRangeCameraCapturesAt1080pAnd30FpsWhenNobodyConfiguresIt)
{
    TestDeviceSetup setup = TestDeviceSetup::camera("usb-0:7", "OPEN");
    setup.caps = "video/x-raw, format=YUY2, width=[ 1, 2147483647 ], height=[ 1, 2147483647 ], "
                 "framerate=[ 0/1, 2147483647/1 ]";
    AVCaptureDevice* camera = plug(setup, "test:usb-0:7/OPEN").device;
    ASSERT_NE(camera, nullptr);
    // The default is checked twice: first as the device reports it before any capture, then on the
    // frames it delivers.
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(camera->activeFormat()->formatDescription());
    EXPECT_EQ(size.width, 1920);
    EXPECT_EQ(size.height, 1080);
    EXPECT_TRUE(SameTime(camera->activeVideoMinFrameDuration(), CMTimeMake(1, 30)));
    captureTwoFramesExpecting(camera, 1920, 1080, CMTimeMake(1, 30));
}

TEST_F(GstCaptureTest, JpegFromTheDeviceIsDecodedToBgra)
{
    // The JPEG elements are checked here and not in SetUp, so that their absence skips this test
    // alone.
    const std::string missing = TestDeviceProvider::missingElement({"jpegenc", "jpegdec"});
    if (!missing.empty()) {
        GTEST_SKIP() << "the GStreamer element " << missing << " (gstreamer1.0-plugins-good) is not installed";
    }
    TestDeviceSetup setup = TestDeviceSetup::camera("usb-0:7", "JPEG");
    setup.kind = TestDeviceSetup::Kind::JpegCamera;
    setup.caps = "image/jpeg, width=(int)640, height=(int)480, framerate=(fraction){ 30/1, 15/1 }";
    auto camera = plug(setup, "test:usb-0:7/JPEG").device;
    ASSERT_EQ(CMFormatDescriptionGetMediaSubType(VideoFormat(camera, 640, 480, FourCC("jpeg"))->formatDescription()),
              FourCC("jpeg"));
    addInput(camera);
    auto frames = addVideoOutput();
    m_session->startRunning();
    // Picks the second rate of the list, so durations of 1/15 show that the choice took effect and
    // not merely the first entry, 30/1.
    configure(camera, VideoFormat(camera, 640, 480, FourCC("jpeg")), CMTimeMake(1, 15));
    ASSERT_TRUE(frames->waitForBuffers(3));
    m_session->stopRunning();
    for (const RecordedBuffer& frame : frames->buffers()) {
        EXPECT_EQ(frame.width, 640u);
        EXPECT_EQ(frame.height, 480u);
        EXPECT_EQ(frame.pixelFormat, kCVPixelFormatType_32BGRA);
        EXPECT_TRUE(SameTime(frame.duration, CMTimeMake(1, 15)));
        // videotestsrc's first bar is light grey and opaque: decoded pixels, not JPEG bytes.
        ASSERT_EQ(frame.head.size(), 4u);
        // The bytes are blue, green, red and alpha. Lossy coding shifts the colours a little, so
        // grey means neighbours less than 20 apart: 180, 185, 182 passes with differences of 5 and
        // 3. The bytes are promoted to int before subtracting, so a negative difference does not
        // wrap.
        EXPECT_GT(frame.head[0], 150);
        EXPECT_LT(std::abs(frame.head[0] - frame.head[1]), 20);
        EXPECT_LT(std::abs(frame.head[1] - frame.head[2]), 20);
        EXPECT_EQ(frame.head[3], 255);
    }
}

TEST_F(GstCaptureTest, AudioComesAsInterleaved16BitPcmWithExactDurations)
{
    auto microphone = device(MicrophoneID);
    addInput(microphone);
    auto audio = addAudioOutput();
    m_session->startRunning();
    configure(microphone, AudioFormat(microphone, 44100, 1));
    auto chosen = [](const RecordedBuffer& buffer) { return buffer.sampleRate == 44100 && buffer.channels == 1; };
    ASSERT_TRUE(audio->waitForBuffers(6, chosen));
    m_session->stopRunning();

    const std::vector<RecordedBuffer> matching = audio->buffers();
    for (std::size_t index = 0; index < matching.size(); ++index) {
        const RecordedBuffer& buffer = matching[index];
        SCOPED_TRACE(index);
        EXPECT_TRUE(chosen(buffer)) << buffer.sampleRate << " Hz, " << buffer.channels << " channels";
        ASSERT_GT(buffer.samples, 0);
        // One channel of 16-bit samples is 2 bytes a sample: 441 samples make 882 bytes and last
        // 441/44100 s, or 10 ms.
        EXPECT_EQ(buffer.bytes, static_cast<std::size_t>(buffer.samples) * 2);
        EXPECT_TRUE(SameTime(buffer.duration, CMTimeMake(buffer.samples, 44100)));
        if (index > 0) {
            // The chunks follow each other: each starts where the previous one ended (to the ns).
            const RecordedBuffer& previous = matching[index - 1];
            const std::int64_t gap = buffer.presentation.value - previous.presentation.value;
            // Multiplying before dividing keeps the precision: 1024 samples give 23219954 ns, with
            // the fraction cut off. Both start times are whole nanoseconds as well, so the gap may
            // differ from this by 1.
            const std::int64_t expected = previous.samples * 1000000000 / 44100;
            EXPECT_LE(std::abs(gap - expected), 1);
        }
    }
}

// Nothing is configured, so both media must arrive in the card's default formats.
TEST_F(GstCaptureTest, ACaptureCardDeliversBothMediaFromOneElement)
{
    auto card = device(CardID);
    // Like the plug-in, which adds the device once for audio and once for video.
    addInput(card);
    addInput(card);
    auto frames = addVideoOutput();
    auto audio = addAudioOutput();
    m_session->startRunning();
    ASSERT_TRUE(frames->waitForBuffers(3));
    ASSERT_TRUE(audio->waitForBuffers(3));
    m_session->stopRunning();
    // front() needs a non-empty list, which the two waits above guarantee.
    const RecordedBuffer frame = frames->buffers().front();
    EXPECT_EQ(frame.width, 1280u);
    EXPECT_EQ(frame.height, 720u);
    EXPECT_TRUE(SameTime(frame.duration, CMTimeMake(1, 60)));
    const RecordedBuffer sound = audio->buffers().front();
    EXPECT_EQ(sound.sampleRate, 48000);
    EXPECT_EQ(sound.channels, 2u);
    // Two channels of 2 bytes make 4 bytes for each sample: 480 samples are 1920 bytes.
    EXPECT_EQ(sound.bytes, static_cast<std::size_t>(sound.samples) * 4);
}

TEST_F(GstCaptureTest, ASessionStartsAgainAfterItStopped)
{
    auto camera = device(CameraID);
    addInput(camera);
    auto frames = addVideoOutput();
    const NotificationRecorder stopped(AVCaptureSessionDidStopRunningNotification, m_session);
    for (std::size_t round = 1; round <= 2; ++round) {
        m_session->startRunning();
        // The delegate keeps the frames of the first round, so the count runs on: 3, then 6.
        ASSERT_TRUE(frames->waitForBuffers(3 * round)) << round;
        m_session->stopRunning();
        // Read without waiting, so the stop notification has to be posted before stopRunning
        // returns.
        EXPECT_EQ(stopped.senders().size(), round);
    }
}

TEST_F(GstCaptureTest, ADevicePulledMidCaptureIsARuntimeErrorNotACrash)
{
    const Plugged plugged = plug(TestDeviceSetup::camera("usb-0:4", "PULLED"), "test:usb-0:4/PULLED");
    AVCaptureDevice* camera = plugged.device;
    addInput(camera);
    auto frames = addVideoOutput();
    const NotificationRecorder failed(AVCaptureSessionRuntimeErrorNotification, m_session);
    const NotificationRecorder stopped(AVCaptureSessionDidStopRunningNotification, m_session);
    m_session->startRunning();
    ASSERT_TRUE(frames->waitForBuffers(3));

    // Created once frames flow and before the device is pulled, so the list covers the
    // disconnection and not the start.
    const ErrorLog errors;
    unplug(plugged);
    ASSERT_TRUE(failed.waitFor([](const auto& senders) { return !senders.empty(); }));
    // The whole list must be this one line. It is read as soon as the notification arrives, so the
    // source has to log the reason before the error is posted.
    EXPECT_EQ(errors.lines(), std::vector<std::string>{"The device test:usb-0:4/PULLED was disconnected"});
    EXPECT_FALSE(camera->isConnected());
    const std::size_t afterPull = frames->buffers().size();
    // Gives frames still in flight time to show up; the session has not been stopped yet, so the
    // silence must come from the lost device.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frames->buffers().size(), afterPull) << "frames still came from a device that is gone";
    m_session->stopRunning();
    // Stopping after the failure must not report it again. The stop is announced once in total,
    // whether it came with the error or with stopRunning.
    EXPECT_EQ(failed.senders().size(), 1u);
    EXPECT_EQ(stopped.senders().size(), 1u);
}

// One way for a device to fail. starts tells whether the session gets running before the failure,
// and so which checks apply; reason is a regular expression searched for within a log line, not
// the whole text.
struct FailingCase {
    const char* name;
    TestDeviceSetup::Kind kind;
    int frameLimit;
    bool starts;
    // What the ERROR line that says why matches.
    const char* reason;
};

class FailingCaptureTest : public GstCaptureTest, public testing::WithParamInterface<FailingCase> {};

// Each kind of failure must end in a single runtime error and a single log line giving the reason,
// whether it strikes before or after the session is running.
TEST_P(FailingCaptureTest, EndsInOneRuntimeError)
{
    TestDeviceSetup setup = TestDeviceSetup::camera("usb-0:6", "FAILING");
    setup.kind = GetParam().kind;
    setup.frameLimit = GetParam().frameLimit;
    auto camera = plug(setup, "test:usb-0:6/FAILING").device;
    addInput(camera);
    auto frames = addVideoOutput();
    const ErrorLog errors;
    const NotificationRecorder started(AVCaptureSessionDidStartRunningNotification, m_session);
    const NotificationRecorder failed(AVCaptureSessionRuntimeErrorNotification, m_session);
    m_session->startRunning();
    ASSERT_TRUE(failed.waitFor([](const auto& senders) { return !senders.empty(); }));
    const auto lines = errors.lines();
    const auto reason = testing::ContainsRegex(GetParam().reason);
    // Counts the lines that match and tolerates others, since further errors may be logged along
    // the way; the reason itself must appear exactly once.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return testing::Matches(reason)(line); }),
              1)
        << testing::PrintToString(lines);
    if (GetParam().starts) {
        EXPECT_TRUE(started.waitFor([](const auto& senders) { return !senders.empty(); }));
        // An upper bound only: a device limited to 5 frames may fail before all of them reach the
        // delegate.
        EXPECT_LE(frames->buffers().size(), static_cast<std::size_t>(GetParam().frameLimit));
    } else {
        // A device that never got going must leave the session stopped by itself, as stopRunning
        // has not been called yet, with no start announced and no frame delivered.
        EXPECT_FALSE(m_session->isRunning());
        EXPECT_TRUE(started.senders().empty());
        EXPECT_TRUE(frames->buffers().empty());
    }
    m_session->stopRunning();
    EXPECT_EQ(failed.senders().size(), 1u);
}

// The parentheses are escaped because they would otherwise form a group. The last pattern is
// anchored at both ends and so fixes the whole line, except for the number GStreamer appends to an
// unnamed element, which depends on how many were made before.
INSTANTIATE_TEST_SUITE_P(
    Devices, FailingCaptureTest,
    testing::Values(FailingCase{"CannotDeliverItsFormat", TestDeviceSetup::Kind::Mismatched, 0, false,
                                "The device test:usb-0:6/FAILING cannot deliver video/x-raw"},
                    FailingCase{"StreamEnds", TestDeviceSetup::Kind::Finite, 5, true,
                                "The device test:usb-0:6/FAILING stopped delivering \\(end of stream\\)"},
                    FailingCase{"FallsSilent", TestDeviceSetup::Kind::Stalling, 5, true,
                                "The device test:usb-0:6/FAILING delivered nothing for 2000 ms"},
                    FailingCase{"ElementFails", TestDeviceSetup::Kind::Breaking, 5, true,
                                "^The device test:usb-0:6/FAILING failed: videotestsrc[0-9]+: The camera broke$"}),
    [](const auto& info) { return info.param.name; });

} // namespace
