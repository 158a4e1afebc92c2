// The video delegate and its conversion, fed pixel buffers of random size, stride, pixel format and
// lockability, described by a format whose frame size is random too. Each buffer must give exactly one
// frame (delivered or skipped) or one decode error; a frame must hold the description's size and the
// buffer's rows; nothing may stay locked, retained or allocated.

#include "FuzzSupport.h"

#include "CaptureAVF/CaptureStreams/Implementation/VideoDataOutputSampleBufferDelegate.h"

#include <Conf/IFormatCodecVideo.h>
#include <Core/Interfaces/Property.h>
#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/StreamSplitter.h>
#include <PixFmt.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamVideo.h>
#include <Proc/Timestamp.h>
#include <Time/MonotonicChronometer.h>

#include <Platform/CoreMedia/CMSampleBuffer.h>
#include <Platform/CoreVideo/CVPixelBuffer.h>
#include <Platform/Foundation/NSObject.h>
#include <Platform/Simulated/Simulation.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using Pellix::SP;
using Pellix::Proc::IDataVideo;
using Pellix::Proc::IStreamVideo;

// What the delegate handed to the stream for one buffer, checked against the buffer it came from.
class FrameCheck : public Koros::ICaptureStreamObserver<IDataVideo> {
public:
    // The pixel buffer is kept as a plain pointer with no retain here, so the sample buffer that
    // owns it must outlive this object. Width and height are the described size already cut to 32
    // bits.
    FrameCheck(CVPixelBufferRef pixels, std::uint32_t width, std::uint32_t height)
        : m_pixels(pixels)
        , m_width(width)
        , m_height(height)
    {
    }

    void OnFrame(const SP<const IDataVideo>& frame) override
    {
        check(*frame);
        if (frame->GetTimestamp() == Pellix::Proc::NO_TIMESTAMP) {
            KorosFuzz::Finding("a delivered frame has no time stamp");
        }
        ++m_calls;
        ++m_frames;
        // Kept so the duration can be compared after the delegate call has returned.
        m_duration = frame->GetDuration();
    }
    void OnFrameSkipped(const SP<const IDataVideo>& frame) override
    {
        check(*frame);
        if (frame->GetTimestamp() != Pellix::Proc::NO_TIMESTAMP || frame->GetDuration() != Pellix::Proc::NO_TIMESTAMP) {
            KorosFuzz::Finding("a skipped frame carries a time stamp or a duration");
        }
        ++m_calls;
        // A skipped frame counts as a frame too, so a dropped buffer that is convertible must
        // still reach a count of one.
        ++m_frames;
    }
    // Raises only the call count: one call with zero frames therefore means a decode error.
    void OnDecodeError() override { ++m_calls; }
    void OnTerminate() override {}

    int calls() const { return m_calls; }
    int frames() const { return m_frames; }
    std::int64_t duration() const { return m_duration; }

private:
    // Compares the frame with the source buffer while the delegate's callback is still running.
    // Its own lock and unlock must balance, because the lock count has to be zero at the end.
    void check(const IDataVideo& frame) const
    {
        const Pellix::Conf::FrameInfo info = frame.GetFrameInfo();
        if (static_cast<std::uint32_t>(info.width) != m_width || static_cast<std::uint32_t>(info.height) != m_height) {
            KorosFuzz::Finding("a frame does not have the description's size");
        }
        if (frame.GetPixelFormat() != Pellix::PIX_FMT_BGRA) {
            KorosFuzz::Finding("a frame is not in PixFmt 30");
        }
        const Pellix::Proc::Details::PlaneTemplate<true> plane = frame.GetPlane(0);
        // Four bytes per BGRA pixel. The width is widened first, since 1073741824 * 4 would wrap
        // to 0 in 32 bits.
        const std::size_t rowBytes = static_cast<std::size_t>(m_width) * 4;
        const std::size_t bytesPerRow = CVPixelBufferGetBytesPerRow(m_pixels);
        // The base address may only be read while the buffer is locked.
        CVPixelBufferLockBaseAddress(m_pixels, 0);
        const auto* source = static_cast<const unsigned char*>(CVPixelBufferGetBaseAddress(m_pixels));
        for (std::size_t row = 0; row < m_height; ++row) {
            // Rows start a full stride apart, but only the pixel bytes are compared. With width 3
            // and a stride of 16, row 2 starts at byte 32 and 12 bytes count; the 4 bytes of
            // padding may differ.
            if (std::memcmp(plane.Row(row), source + row * bytesPerRow, rowBytes) != 0) {
                CVPixelBufferUnlockBaseAddress(m_pixels, 0);
                KorosFuzz::Finding("a frame row differs from the buffer row");
            }
        }
        CVPixelBufferUnlockBaseAddress(m_pixels, 0);
    }

    CVPixelBufferRef m_pixels;
    std::uint32_t m_width;
    std::uint32_t m_height;
    int m_calls = 0;
    int m_frames = 0;
    std::int64_t m_duration = Pellix::Proc::NO_TIMESTAMP;
};

// Whether the buffer holds the described image in whole rows and can be read: then it must convert.
bool Convertible(CVPixelBufferRef pixels, bool refusesLock, std::int64_t width, std::int64_t height)
{
    // Cut to 32 bits the same way as the size given to FrameCheck: 4294967301 becomes 5, and -1
    // becomes 4294967295, which the limit below rejects.
    const auto describedWidth = static_cast<std::uint32_t>(width);
    const auto describedHeight = static_cast<std::uint32_t>(height);
    constexpr std::uint32_t limit = std::numeric_limits<std::int32_t>::max();
    const std::size_t bytesPerRow = CVPixelBufferGetBytesPerRow(pixels);
    // The order matters: a width of at least 1 forces a stride of at least 4, so the division
    // never sees zero. With a stride of 40 and height 4, 160 bytes hold 4 rows and pass, while 159
    // hold 3 and fail. The pixel format plays no part.
    return describedWidth >= 1 && describedHeight >= 1 && describedWidth <= limit && describedHeight <= limit &&
           bytesPerRow >= std::size_t{describedWidth} * 4 &&
           std::size_t{describedHeight} <= CVPixelBufferGetDataSize(pixels) / bytesPerRow && !refusesLock;
}

// The duration a delivered frame must carry: the buffer's, in whole microseconds; none without one.
std::int64_t ExpectedDuration(CMTime duration)
{
    // An invalid or indefinite time gives NaN and an infinite one gives infinity, so both need
    // handling before the cast, which is undefined for values out of range.
    const double microseconds = CMTimeGetSeconds(duration) * 1000000.0;
    if (std::isnan(microseconds)) {
        return Pellix::Proc::NO_TIMESTAMP;
    }
    // This is 2^63, the first double too large for the result. The largest 64-bit integer has no
    // exact double, hence the comparison with >=.
    if (microseconds >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // -2^63 itself still fits, so only smaller values are clamped.
    if (microseconds < -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    // The cast drops the fraction: 1/3 s becomes 333333, and 1/25 s becomes 40000.
    return static_cast<std::int64_t>(microseconds);
}

// Two of the four choices give BGRA, one gives ARGB and one an arbitrary 32-bit code.
OSType ConsumePixelFormat(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return kCVPixelFormatType_32ARGB;
    case 1:
        return input.ConsumeIntegral<std::uint32_t>();
    default:
        return kCVPixelFormatType_32BGRA;
    }
}

// Mostly near the buffer's own size, sometimes anything a 64-bit property can hold.
std::int64_t ConsumeDescribedSize(FuzzedDataProvider& input, std::size_t actual)
{
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return input.ConsumeIntegral<std::int64_t>();
    case 1:
        return input.ConsumeIntegral<std::uint32_t>();
    default:
        // An actual size of 0 can yield -2, which becomes 4294967294 once cut to 32 bits.
        return static_cast<std::int64_t>(actual) + input.ConsumeIntegralInRange<std::int64_t>(-2, 2);
    }
}

} // namespace

// The order of the Consume calls decides which input bytes feed which value, so reordering them
// changes what saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KorosFuzz::QuietLogging();
    FuzzedDataProvider input(data, size);
    // Taken before the first platform object is made, and compared once the block below has
    // released them.
    const std::int64_t liveBefore = NSObject::liveObjectCount();

    KorosPlatform::VideoBufferSpec request;
    request.width = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    request.height = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    // The widest image needs 1200 bytes per row, so the range covers padded rows as well as rows
    // too short for the width.
    request.bytesPerRow = input.ConsumeIntegralInRange<std::size_t>(0, 1400);
    request.pixelFormat = ConsumePixelFormat(input);
    // A stride of 0 is counted as tightly packed rows: width 10 and height 3 give 120 bytes.
    const std::size_t fullSize = request.height * (request.bytesPerRow ? request.bytesPerRow : request.width * 4);
    if (input.ConsumeBool()) {
        request.dataSize = input.ConsumeIntegralInRange<std::size_t>(0, fullSize);
    }
    request.refusesLock = input.ConsumeIntegralInRange<int>(0, 7) == 0;
    request.duration = KorosFuzz::ConsumeTime(input);
    const bool dropped = input.ConsumeBool();
    const std::int64_t describedWidth = ConsumeDescribedSize(input, request.width);
    const std::int64_t describedHeight = ConsumeDescribedSize(input, request.height);

    {
        const NSRef<opaqueCMSampleBuffer> sample = KorosPlatform::MakeVideoSampleBuffer(request);
        if (!sample) {
            return 0;
        }
        // Borrowed from the sample, which keeps it alive until the end of this block.
        CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(sample.get());

        SP<Pellix::Conf::IFormatCodecVideo> format = Pellix::Conf::IFormatCodecVideo::Create();
        format->InitByPixelAspect(1, 1, 1, 1);
        format->SetPixelFormat(Pellix::PIX_FMT_BGRA);
        // Writing the size as a 64-bit property lets negative and oversized values reach the
        // delegate.
        format->GetProperty()[Pellix::Conf::IFormatCodecVideo::TAG_WIDTH] = static_cast<long long>(describedWidth);
        format->GetProperty()[Pellix::Conf::IFormatCodecVideo::TAG_HEIGHT] = static_cast<long long>(describedHeight);

        const SP<Koros::StreamSplitter<IStreamVideo>> splitter(new Koros::StreamSplitter<IStreamVideo>());
        splitter->SetFormatCodec(format);
        FrameCheck check(pixels, static_cast<std::uint32_t>(describedWidth), static_cast<std::uint32_t>(describedHeight));
        SP<IStreamVideo> stream = splitter->GetStream("fuzz", &check);
        const SP<Koros::IStreamSplitter<IStreamVideo>> storage(splitter);
        const std::shared_ptr<const Pellix::Time::IChronometer> clock =
            std::make_shared<Pellix::Time::MonotonicChronometer>();

        // The delegate receives the addresses of three local smart pointers, which stay in place
        // until after its release below.
        auto* delegate = Koros::AVF::VideoDataOutputSampleBufferDelegate::alloc()->initWithStorage(&storage, &format, &clock);
        if (dropped) {
            delegate->captureOutputDidDropSampleBuffer(nullptr, sample.get(), nullptr);
        } else {
            delegate->captureOutputDidOutputSampleBuffer(nullptr, sample.get(), nullptr);
        }
        delegate->release();

        if (check.calls() != 1) {
            KorosFuzz::Finding("a buffer did not give exactly one frame, skipped frame or decode error");
        }
        // This holds for dropped buffers as well, since a skipped frame is counted too.
        if (Convertible(pixels, request.refusesLock, describedWidth, describedHeight) && check.frames() != 1) {
            KorosFuzz::Finding("a buffer that holds the described image was reported as a decode error");
        }
        // Skipped frames are left out because they must carry no duration.
        if (!dropped && check.frames() == 1 && check.duration() != ExpectedDuration(request.duration)) {
            KorosFuzz::Finding("a delivered frame does not carry the buffer's duration in microseconds");
        }
        if (pixels->lockCount() != 0) {
            KorosFuzz::Finding("the pixel buffer stayed locked");
        }
        // Let go while the observer whose address it was given still exists.
        stream.reset();
    }
    if (NSObject::liveObjectCount() != liveBefore) {
        KorosFuzz::Finding("a platform object stayed alive");
    }
    return 0;
}
