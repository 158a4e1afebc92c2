/*
 * Checks the path of a video sample buffer from the platform output's delegate through conversion
 * to the splitter's observers. The fixture builds a capture over a splitter, finds the delegate
 * the capture installed and hands it simulated buffers, while a recorder on the splitter keeps the
 * resulting events. The tests compare stamps, durations and pixel rows with the buffer's own, and
 * check that locks and references are given back. The description is handed over when the capture
 * is built, so changing it means building a new capture and splitter.
 */
#include "FrameRecorder.h"
#include "StreamMocks.h"

#include "support/LogCapture.h"

#include "CaptureAVF/CaptureStreams/Implementation/VideoDataOutputSampleBufferDelegate.h"
#include "CaptureAVF/CaptureStreams/VideoCapture.h"
#include "CaptureAVF/objc_scoped_ptr.h"

#include <Conf/FrameInfo.h>
#include <Conf/IFormatCodecVideo.h>
#include <PixFmt.h>
#include <Proc/Timestamp.h>
#include <Time/IChronometer.h>

#include <Platform/AVFoundation/AVCaptureVideoDataOutput.h>
#include <Platform/CoreVideo/CVPixelBuffer.h>
#include <Platform/Dispatch/DispatchQueue.h>
#include <Platform/Foundation/NSDictionary.h>
#include <Platform/Foundation/NSNumber.h>
#include <Platform/Foundation/NSObject.h>
#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Koros::AVF::CreateCGImageFromCMSampleBuffer;
using Koros::AVF::objc_scoped_ptr;
using Koros::AVF::VideoCapture;
using Koros::AVF::VideoDataOutputSampleBufferDelegate;
using KorosPlatform::MakeVideoSampleBuffer;
using KorosPlatform::VideoBufferSpec;
using KorosTest::FrameRecorder;
using KorosTest::LogCapture;
using KorosTest::OpenSplitter;
using Pellix::SP;
using Pellix::Conf::IFormatCodecVideo;
using Pellix::Proc::IDataVideo;
using Pellix::Proc::IStreamVideo;
using Pellix::Proc::NO_TIMESTAMP;
using Kind = FrameRecorder<IStreamVideo>::Kind;

// Each reading is 1000 past the previous one.
class SteppingChronometer final : public Pellix::Time::IChronometer {
public:
    // Returns the value before the addition: the first reading is 5000, the second 6000.
    std::int64_t GetTime() const override { return m_next.fetch_add(1000); }

private:
    mutable std::atomic<std::int64_t> m_next{5000};
};

// Square pixels unless a spacing is given, at 30 frames per second.
SP<IFormatCodecVideo> Description(unsigned width, unsigned height, unsigned hSpacing = 1, unsigned vSpacing = 1)
{
    const SP<IFormatCodecVideo> format = IFormatCodecVideo::Create();
    format->InitByPixelAspect(width, height, hSpacing, vSpacing);
    format->SetFrameRate(30, 1);
    return format;
}

// The bytes of the pixel buffer's row, read while holding a lock of its own.
std::vector<std::uint8_t> BufferRow(opaqueCMSampleBuffer* sampleBuffer, std::size_t row, std::size_t length)
{
    const CVPixelBufferRef pixelBuffer = CMSampleBufferGetImageBuffer(sampleBuffer);
    EXPECT_EQ(CVPixelBufferLockBaseAddress(pixelBuffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    const auto* const base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(pixelBuffer));
    const auto* const start = base + row * CVPixelBufferGetBytesPerRow(pixelBuffer);
    // Copied before the unlock, because the base address may be used only while the lock is held.
    std::vector<std::uint8_t> bytes(start, start + length);
    CVPixelBufferUnlockBaseAddress(pixelBuffer, kCVPixelBufferLock_ReadOnly);
    return bytes;
}

// The plane's width is used as a count of bytes, not pixels: a BGRA frame 4 pixels wide gives a
// row of 16 bytes, which is what the tests compare with BufferRow.
std::vector<std::uint8_t> FrameRow(const SP<const IDataVideo>& frame, std::size_t row)
{
    const Pellix::Proc::Details::PlaneTemplate<true> plane = frame->GetPlane(0);
    return std::vector<std::uint8_t>(plane.Row(row), plane.Row(row) + plane.width);
}

// A video output over a splitter whose notifications are recorded; buffers go straight to the delegate
// the output was given.
class VideoCaptureTest : public testing::Test {
protected:
    // Also called by setDescription, so it must work from whatever m_splitter and m_format hold at
    // that moment. The capture converts to the general output type, and the casts down from there
    // fail the test if the output or its delegate is of another kind.
    void SetUp() override
    {
        m_splitter->Register(&m_recorder);
        m_capture = std::make_unique<VideoCapture>(m_splitter, m_format, m_clock);
        m_output = dynamic_cast<AVCaptureVideoDataOutput*>(static_cast<AVCaptureOutput*>(*m_capture));
        ASSERT_NE(m_output, nullptr);
        m_delegate = dynamic_cast<VideoDataOutputSampleBufferDelegate*>(m_output->sampleBufferDelegate());
        ASSERT_NE(m_delegate, nullptr);
    }

    // The members would outlive this check if left to the destructor, so the capture, splitter and
    // description are released first and only then are the live objects counted. The recorder
    // leaves the list before the splitter goes, so it is not told of the termination.
    void TearDown() override
    {
        m_capture.reset();
        m_splitter->Unregister(&m_recorder);
        m_splitter.reset();
        m_format.reset();
        EXPECT_EQ(NSObject::liveObjectCount(), m_liveObjects);
    }

    // Replaces the capture and the splitter together and lets SetUp register the recorder on the
    // new pair. The recorder leaves the old splitter first, and events it already holds stay until
    // the test clears them. The live object count taken at construction is kept, so TearDown still
    // covers the replaced objects.
    void setDescription(const SP<IFormatCodecVideo>& format)
    {
        m_splitter->Unregister(&m_recorder);
        m_capture.reset();
        m_format = format;
        m_splitter = OpenSplitter<IStreamVideo>::Create();
        SetUp();
    }

    // Calls the delegate on the test's own thread, without a session or the callback queue, so the
    // tests read the recorder as soon as this returns.
    void deliver(opaqueCMSampleBuffer* buffer) { m_delegate->captureOutputDidOutputSampleBuffer(m_output, buffer, nullptr); }
    void drop(opaqueCMSampleBuffer* buffer) { m_delegate->captureOutputDidDropSampleBuffer(m_output, buffer, nullptr); }

    // Must stay the first member: members are initialised in declaration order, and the count has
    // to be taken before the others can create platform objects.
    const std::int64_t m_liveObjects = NSObject::liveObjectCount();
    SP<IFormatCodecVideo> m_format = Description(4, 3);
    std::shared_ptr<const Pellix::Time::IChronometer> m_clock = std::make_shared<SteppingChronometer>();
    FrameRecorder<IStreamVideo> m_recorder;
    SP<OpenSplitter<IStreamVideo>> m_splitter = OpenSplitter<IStreamVideo>::Create();
    std::unique_ptr<VideoCapture> m_capture;
    AVCaptureVideoDataOutput* m_output = nullptr;
    VideoDataOutputSampleBufferDelegate* m_delegate = nullptr;
};

TEST_F(VideoCaptureTest, ConfiguresTheOutputForBGRAOnASerialVideoQueue)
{
    // Description() was given no pixel format; the capture is expected to set it in the caller's
    // own description object.
    EXPECT_EQ(m_format->GetPixelFormat(), Pellix::PIX_FMT_BGRA);
    KorosTest::MockStreamObserver<IDataVideo> observer;
    const SP<IStreamVideo> stream = m_splitter->GetStream("consumer", &observer);
    ASSERT_TRUE(stream);
    // Compares pointers: the consumer must see the very description the capture was built with,
    // not an equal copy.
    EXPECT_EQ(stream->GetFormatCodec().get(), m_format.get());

    EXPECT_FALSE(m_output->alwaysDiscardsLateVideoFrames());
    const NSDictionary* const settings = m_output->videoSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->count(), 1u);
    const auto* const pixelFormat = dynamic_cast<const NSNumber*>(settings->objectForKey(kCVPixelBufferPixelFormatTypeKey));
    ASSERT_NE(pixelFormat, nullptr);
    EXPECT_EQ(pixelFormat->unsignedIntValue(), 1111970369u);

    ASSERT_NE(m_output->sampleBufferCallbackQueue(), nullptr);
    EXPECT_EQ(std::string(dispatch_queue_get_label(m_output->sampleBufferCallbackQueue())), "org.koros.capture.video.queue");
}

TEST_F(VideoCaptureTest, DeliveredFramesAreStampedByTheChronometerWhateverTheirPresentationTimes)
{
    VideoBufferSpec later;
    later.width = 4;
    later.height = 3;
    // The first buffer delivered is stamped 0.9 s and the second 0.1 s, so stamps taken from the
    // buffers would run backwards.
    later.presentationTimeStamp = CMTimeMake(900, 1000);
    VideoBufferSpec earlier = later;
    earlier.presentationTimeStamp = CMTimeMake(100, 1000);
    deliver(MakeVideoSampleBuffer(later).get());
    deliver(MakeVideoSampleBuffer(earlier).get());
    const auto frames = m_recorder.frames();
    ASSERT_EQ(frames.size(), 2u);
    // These are the clock's first two readings. A reading taken while building the capture, or a
    // second one per frame, would shift them by 1000.
    EXPECT_EQ(frames[0]->GetTimestamp(), 5000);
    EXPECT_EQ(frames[1]->GetTimestamp(), 6000);
}

TEST_F(VideoCaptureTest, DurationsAreMicrosecondsTruncatedTowardZero)
{
    struct Case {
        CMTime duration;
        std::int64_t expected;
    };
    // 1/30 s is 33333.3 microseconds and 1001/30000 s is 33366.7, and both lose their fraction.
    // The negative case tells truncation from rounding down, which would give -333334. A third of
    // a microsecond becomes 0, a real duration, while an invalid time becomes NO_TIMESTAMP.
    const std::vector<Case> cases = {
        {CMTimeMake(1, 30), 33333},
        {CMTimeMake(1001, 30000), 33366},
        {CMTimeMake(-1, 3), -333333},
        {CMTimeMake(1, 3000000), 0},
        {kCMTimeInvalid, NO_TIMESTAMP},
    };
    for (const Case& test : cases) {
        VideoBufferSpec request;
        request.width = 4;
        request.height = 3;
        request.duration = test.duration;
        deliver(MakeVideoSampleBuffer(request).get());
    }
    const auto frames = m_recorder.frames();
    ASSERT_EQ(frames.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(frames[index]->GetDuration(), cases[index].expected) << "case " << index;
    }
}

TEST_F(VideoCaptureTest, DroppedBuffersBecomeSkippedFramesWithoutStamps)
{
    VideoBufferSpec request;
    request.width = 4;
    request.height = 3;
    // Kept in a variable because its pixels are compared with the skipped frame's further down.
    const NSRef<opaqueCMSampleBuffer> buffer = MakeVideoSampleBuffer(request);
    drop(buffer.get());
    // With the lock refused there is no picture to pass on, so the drop is reported as a decode
    // error instead of a skipped frame.
    request.refusesLock = true;
    drop(MakeVideoSampleBuffer(request).get());

    const auto events = m_recorder.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Skipped);
    EXPECT_EQ(events[0].frame->GetTimestamp(), NO_TIMESTAMP);
    EXPECT_EQ(events[0].frame->GetDuration(), NO_TIMESTAMP);
    // Row 2 is the last of three, and 16 bytes are its 4 pixels of 4 bytes. A dropped buffer still
    // carries its picture; only the stamps are missing.
    EXPECT_EQ(FrameRow(events[0].frame, 2), BufferRow(buffer.get(), 2, 16));
    EXPECT_EQ(events[1].kind, Kind::DecodeError);
}

// One buffer against one description. The sizes are wider than 32 bits so that a case can go
// beyond that range, and errors lists exactly the error messages expected, with an empty list
// meaning none.
struct ConversionCase {
    const char* name;
    VideoBufferSpec buffer;
    long long descriptionWidth;
    long long descriptionHeight;
    bool converts;
    std::vector<std::string> errors;
};

VideoBufferSpec Buffer(std::size_t width, std::size_t height, std::size_t bytesPerRow = 0)
{
    VideoBufferSpec request;
    request.width = width;
    request.height = height;
    request.bytesPerRow = bytesPerRow;
    return request;
}

// Works on a copy, so a row of the case table can alter one field within its initialiser. The
// plain function pointer accepts only lambdas that capture nothing.
VideoBufferSpec Modified(VideoBufferSpec request, void (*change)(VideoBufferSpec&))
{
    change(request);
    return request;
}

TEST_F(VideoCaptureTest, ConvertsWhatThePixelBufferReallyHoldsAndNothingElse)
{
    // A 4x3 BGRA picture needs 16 bytes a row and 48 in all. So 40 bytes of data fall short, as do
    // rows of 3 pixels (12 bytes) or of 8 bytes, while rows of 32 bytes carry 16 that must not be
    // copied. The huge description asks for 40,000,000,000 bytes, which overflows 32-bit
    // arithmetic, and the width 0x80000000 is one more than a signed 32-bit integer holds. A
    // foreign pixel format alone is no reason to refuse: it is logged, and the sizes decide.
    const std::vector<ConversionCase> cases = {
        {"tight BGRA rows", Buffer(4, 3), 4, 3, true, {}},
        {"padded rows leave their padding behind", Buffer(4, 3, 32), 4, 3, true, {}},
        {"a smaller description crops the top-left corner", Buffer(4, 3), 2, 2, true, {}},
        {"another pixel format is logged and copied as BGRA",
         Modified(Buffer(4, 3), [](VideoBufferSpec& request) { request.pixelFormat = kCVPixelFormatType_32ARGB; }), 4, 3, true,
         {"Unsupported colorspace"}},
        {"a refused lock", Modified(Buffer(4, 3), [](VideoBufferSpec& request) { request.refusesLock = true; }), 4, 3, false,
         {"Can't lock base address"}},
        {"fewer rows than the description", Buffer(4, 2), 4, 3, false, {}},
        {"rows shorter than the description's width", Buffer(3, 3), 4, 3, false, {}},
        {"less data than its rows", Modified(Buffer(4, 3), [](VideoBufferSpec& request) { request.dataSize = 40; }), 4, 3, false, {}},
        {"a two-byte format is too short for its rows",
         Modified(Buffer(4, 3, 8), [](VideoBufferSpec& request) { request.pixelFormat = kCVPixelFormatType_422YpCbCr8; }), 4, 3,
         false, {"Unsupported colorspace"}},
        {"a huge description", Buffer(4, 3), 100000, 100000, false, {}},
        {"a width beyond 32-bit signed range", Buffer(4, 3), 0x80000000LL, 1, false, {}},
        {"a negative height", Buffer(4, 3), 4, -1, false, {}},
    };
    for (const ConversionCase& conversion : cases) {
        SCOPED_TRACE(conversion.name);
        // The description's own pixel aspect is not the frame's.
        const SP<IFormatCodecVideo> description = Description(1, 1, 10, 11);
        // Written straight into the properties, replacing the 1x1 above, because Description takes
        // unsigned sizes and could not carry -1.
        description->GetProperty().SetChildT<long long>(IFormatCodecVideo::TAG_WIDTH, conversion.descriptionWidth);
        description->GetProperty().SetChildT<long long>(IFormatCodecVideo::TAG_HEIGHT, conversion.descriptionHeight);
        setDescription(description);
        // Drops the events of the previous case, as the recorder is kept across descriptions.
        m_recorder.clear();
        const LogCapture log;
        const NSRef<opaqueCMSampleBuffer> buffer = MakeVideoSampleBuffer(conversion.buffer);
        ASSERT_TRUE(buffer);
        const CVPixelBufferRef pixelBuffer = CMSampleBufferGetImageBuffer(buffer.get());
        const std::int64_t retainCount = pixelBuffer->retainCount();

        deliver(buffer.get());

        // Checked before the failing cases leave the loop body, so refused conversions must
        // balance their locks and references too.
        EXPECT_EQ(CVPixelBufferGetLockCount(pixelBuffer), 0);
        EXPECT_EQ(pixelBuffer->retainCount(), retainCount);
        EXPECT_EQ(log.messages(google::GLOG_ERROR), conversion.errors);
        const auto events = m_recorder.events();
        ASSERT_EQ(events.size(), 1u);
        if (!conversion.converts) {
            EXPECT_EQ(events[0].kind, Kind::DecodeError);
            continue;
        }
        ASSERT_EQ(events[0].kind, Kind::Frame);
        const SP<const IDataVideo>& frame = events[0].frame;
        EXPECT_EQ(frame->GetPixelFormat(), Pellix::PIX_FMT_BGRA);
        // Only converting cases get here, and their sizes fit 32 bits.
        const auto width = static_cast<std::int32_t>(conversion.descriptionWidth);
        const auto height = static_cast<std::int32_t>(conversion.descriptionHeight);
        EXPECT_EQ(frame->GetFrameInfo(), (Pellix::Conf::FrameInfo{width, height, 1, 1}));
        // For the cropped case this compares the first 8 bytes of rows 0 and 1, which is the 2x2
        // top-left corner.
        for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
            EXPECT_EQ(FrameRow(frame, row), BufferRow(buffer.get(), row, static_cast<std::size_t>(width) * 4)) << "row " << row;
        }
    }
}

TEST_F(VideoCaptureTest, TheImageKeepsThePixelBufferLockedAndRetainedUntilReleased)
{
    // Rows of 20 bytes hold 16 bytes of pixels and 4 of padding.
    VideoBufferSpec request = Buffer(4, 3, 20);
    const NSRef<opaqueCMSampleBuffer> buffer = MakeVideoSampleBuffer(request);
    const CVPixelBufferRef pixelBuffer = CMSampleBufferGetImageBuffer(buffer.get());
    const std::int64_t retainCount = pixelBuffer->retainCount();

    objc_scoped_ptr<CGImage> image(CreateCGImageFromCMSampleBuffer(buffer.get(), m_format));
    ASSERT_NE(image.get(), nullptr);
    EXPECT_EQ(CGImageGetWidth(image.get()), 4u);
    EXPECT_EQ(CGImageGetHeight(image.get()), 3u);
    EXPECT_EQ(CGImageGetBytesPerRow(image.get()), 20u);
    EXPECT_EQ(CGImageGetBitmapInfo(image.get()), 8198u);
    // 3 rows of 20 bytes: the provider spans the padding as well, matching the buffer's own row
    // length.
    EXPECT_EQ(CGDataProviderGetSize(CGImageGetDataProvider(image.get())), 60u);
    // The lock and the extra reference last as long as the image, since its data is the pixel
    // buffer's own memory.
    EXPECT_EQ(CVPixelBufferGetLockCount(pixelBuffer), 1);
    EXPECT_EQ(pixelBuffer->retainCount(), retainCount + 1);

    // Releasing the image is what unlocks the buffer and drops the reference; nothing else in the
    // test does so.
    image.reset();
    EXPECT_EQ(CVPixelBufferGetLockCount(pixelBuffer), 0);
    EXPECT_EQ(pixelBuffer->retainCount(), retainCount);
}

// An audio buffer has no image buffer to convert, and the delegate must report that as it reports
// a failed conversion.
TEST_F(VideoCaptureTest, ASampleBufferWithoutPixelsIsADecodeError)
{
    KorosPlatform::AudioBufferSpec audio;
    deliver(KorosPlatform::MakeAudioSampleBuffer(audio).get());
    EXPECT_EQ(m_recorder.count(Kind::DecodeError), 1u);
}

} // namespace
