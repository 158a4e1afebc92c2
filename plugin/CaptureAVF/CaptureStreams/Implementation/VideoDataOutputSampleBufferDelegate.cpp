#include "CaptureAVF/CaptureStreams/Implementation/VideoDataOutputSampleBufferDelegate.h"

#include "CaptureAVF/CaptureStreams/Implementation/Microseconds.h"
#include "CaptureAVF/objc_scoped_ptr.h"

#include <Conf/FrameInfo.h>
#include <PixFmt.h>
#include <Proc/DataVideoFF.h>
#include <Proc/Plane.h>

#include <Platform/CoreFoundation/CFData.h>
#include <Platform/CoreGraphics/CGColorSpace.h>
#include <Platform/CoreGraphics/CGDataProvider.h>
#include <Platform/CoreVideo/CVPixelBuffer.h>

#include <glog/logging.h>

#include <cstdint>
#include <limits>

namespace Koros::AVF {

namespace {

constexpr CGBitmapInfo BITMAP_INFO = kCGBitmapByteOrder32Little | kCGImageAlphaNoneSkipFirst;
constexpr std::size_t BYTES_PER_PIXEL = 4;

// The data provider's release callback: gives back the lock and the reference the image held. Runs on the
// thread that releases the image's last reference, the video capture queue here.
void ReleasePixelBuffer(void* info, const void* /*data*/, std::size_t /*size*/)
{
    const CVPixelBufferRef pixelBuffer = static_cast<CVPixelBufferRef>(info);
    CVPixelBufferUnlockBaseAddress(pixelBuffer, 0);
    CVPixelBufferRelease(pixelBuffer);
}

// Whether the pixel buffer's memory holds `height` rows of `bytesPerRow` bytes, each row long enough for
// `width` pixels, in sizes a frame can have.
bool HoldsImage(CVPixelBufferRef pixelBuffer, std::uint32_t width, std::uint32_t height, std::size_t bytesPerRow)
{
    constexpr auto frameLimit = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (width > frameLimit || height > frameLimit) {
        return false;
    }
    if (bytesPerRow / BYTES_PER_PIXEL < width) {
        return false;
    }
    const std::size_t dataSize = CVPixelBufferGetDataSize(pixelBuffer);
    return bytesPerRow == 0 || height <= dataSize / bytesPerRow;
}

// The low 32 bits, as the description's sizes are read.
std::uint32_t ReadSize(const SP<Conf::IFormatCodecVideo>& format, const std::string& tag)
{
    return static_cast<std::uint32_t>(format->GetProperty()[tag].GetInt64());
}

} // namespace

CGImage* CreateCGImageFromCMSampleBuffer(opaqueCMSampleBuffer* sampleBuffer, const SP<Conf::IFormatCodecVideo>& format)
{
    const CVPixelBufferRef pixelBuffer = CMSampleBufferGetImageBuffer(sampleBuffer);
    if (pixelBuffer == nullptr) {
        return nullptr;
    }
    if (CVPixelBufferGetPixelFormatType(pixelBuffer) != kCVPixelFormatType_32BGRA) {
        LOG(ERROR) << "Unsupported colorspace";
    }
    const std::size_t bytesPerRow = CVPixelBufferGetBytesPerRow(pixelBuffer);
    const std::uint32_t width = ReadSize(format, Conf::IFormatCodecVideo::TAG_WIDTH);
    const std::uint32_t height = ReadSize(format, Conf::IFormatCodecVideo::TAG_HEIGHT);
    // The image would read height x bytesPerRow bytes from the base address.
    if (!HoldsImage(pixelBuffer, width, height, bytesPerRow)) {
        return nullptr;
    }
    if (CVPixelBufferLockBaseAddress(pixelBuffer, 0) != kCVReturnSuccess) {
        LOG(ERROR) << "Can't lock base address";
        return nullptr;
    }
    void* const baseAddress = CVPixelBufferGetBaseAddress(pixelBuffer);
    const objc_scoped_ptr<CGColorSpace> colorSpace(CGColorSpaceCreateDeviceRGB());
    // This reference and the lock belong to the data provider from here on.
    CVPixelBufferRetain(pixelBuffer);
    const objc_scoped_ptr<CGDataProvider> provider(CGDataProviderCreateWithData(
        pixelBuffer, baseAddress, static_cast<std::size_t>(height) * bytesPerRow, ReleasePixelBuffer));
    if (provider.get() == nullptr) {
        ReleasePixelBuffer(pixelBuffer, baseAddress, 0);
        return nullptr;
    }
    // Without an image, releasing the provider runs the callback at once.
    return CGImageCreate(width, height, 8, 32, bytesPerRow, colorSpace.get(), BITMAP_INFO, provider.get(), nullptr,
                         true, kCGRenderingIntentDefault);
}

SP<Proc::IDataVideo> CreateIDataVideoFromCGImage(CGImage* image)
{
    const objc_scoped_ptr<const CFData> bytes(CGDataProviderCopyData(CGImageGetDataProvider(image)));
    const auto width = static_cast<std::int32_t>(CGImageGetWidth(image));
    const auto height = static_cast<std::int32_t>(CGImageGetHeight(image));
    const auto stride = static_cast<long>(static_cast<std::int32_t>(CGImageGetBytesPerRow(image)));
    if (bytes.get() == nullptr || width <= 0 || height <= 0 || stride <= 0) {
        return SP<Proc::IDataVideo>();
    }
    // The last row only needs its pixels, not its padding.
    const auto needed = static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(stride) +
                        static_cast<std::size_t>(width) * BYTES_PER_PIXEL;
    if (static_cast<std::size_t>(CFDataGetLength(bytes.get())) < needed) {
        return SP<Proc::IDataVideo>();
    }

    SP<Proc::IDataVideo> frame = Proc::DataVideoFF::Create(Pellix::PIX_FMT_BGRA, Conf::FrameInfo{width, height, 1, 1});
    const Proc::Details::PlaneTemplate<false> destination = frame->GetPlane(0);
    const Proc::Details::PlaneTemplate<true> source(CFDataGetBytePtr(bytes.get()), stride, destination.width,
                                                     destination.height, 0, false);
    Proc::CopyPlane(source, destination);
    return frame;
}

VideoDataOutputSampleBufferDelegate* VideoDataOutputSampleBufferDelegate::alloc()
{
    return new VideoDataOutputSampleBufferDelegate();
}

VideoDataOutputSampleBufferDelegate* VideoDataOutputSampleBufferDelegate::initWithStorage(
    const SP<IStreamSplitter<Proc::IStreamVideo>>* storage, const SP<Conf::IFormatCodecVideo>* format,
    const std::shared_ptr<const Time::IChronometer>* clock)
{
    m_storage = *storage;
    m_format = *format;
    m_clock = *clock;
    return this;
}

SP<Proc::IDataVideo> VideoDataOutputSampleBufferDelegate::convert(CMSampleBufferRef sampleBuffer) const
{
    CGImage* const image = CreateCGImageFromCMSampleBuffer(sampleBuffer, m_format);
    if (image == nullptr) {
        return SP<Proc::IDataVideo>();
    }
    // Releasing the image unlocks and releases the pixel buffer, also when the copy raises.
    const objc_scoped_ptr<CGImage> imageOwner(image);
    return CreateIDataVideoFromCGImage(image);
}

void VideoDataOutputSampleBufferDelegate::captureOutputDidOutputSampleBuffer(AVCaptureOutput* /*output*/,
                                                                             CMSampleBufferRef sampleBuffer,
                                                                             AVCaptureConnection* /*connection*/)
{
    const SP<Proc::IDataVideo> frame = convert(sampleBuffer);
    if (!frame) {
        m_storage->NotifyDecodeError();
        return;
    }
    frame->SetTimestamp(m_clock->GetTime());
    const auto duration = SecondsToMicroseconds(CMTimeGetSeconds(CMSampleBufferGetDuration(sampleBuffer)));
    if (duration) {
        frame->SetDuration(*duration);
    }
    m_storage->SetFrame(frame);
}

void VideoDataOutputSampleBufferDelegate::captureOutputDidDropSampleBuffer(AVCaptureOutput* /*output*/,
                                                                           CMSampleBufferRef sampleBuffer,
                                                                           AVCaptureConnection* /*connection*/)
{
    const SP<Proc::IDataVideo> frame = convert(sampleBuffer);
    if (!frame) {
        m_storage->NotifyDecodeError();
        return;
    }
    m_storage->NotifySkipped(frame);
}

} // namespace Koros::AVF
