/*
 * Builds a session's video data output together with the delegate that receives its buffers. The
 * shared description is marked BGRA before the splitter gets it, and the platform is asked for the
 * same byte layout, so what consumers read in the description matches the buffers that arrive. The
 * delegate is attached last, when the output's settings are complete.
 */
#include "CaptureAVF/CaptureStreams/VideoCapture.h"

#include "CaptureAVF/CaptureStreams/Implementation/SerialCaptureQueue.h"

#include <PixFmt.h>

#include <Platform/CoreVideo/CVPixelBuffer.h>
#include <Platform/Foundation/NSDictionary.h>
#include <Platform/Foundation/NSNumber.h>
#include <Platform/Foundation/NSString.h>

namespace Koros::AVF {

VideoCapture::VideoCapture(const SP<IStreamSplitter<Proc::IStreamVideo>>& storage,
                           const SP<Conf::IFormatCodecVideo>& format,
                           const std::shared_ptr<const Time::IChronometer>& clock)
    : m_output(AVCaptureVideoDataOutput::alloc()->init())
    , m_delegate(VideoDataOutputSampleBufferDelegate::alloc()->initWithStorage(&storage, &format, &clock))
{
    format->SetPixelFormat(Pellix::PIX_FMT_BGRA);
    storage->SetFormatCodec(format);
    const SerialCaptureQueue queue(".video.queue");
    // Late frames stay queued for a busy delegate instead of being discarded as soon as they are
    // late.
    m_output.get()->setAlwaysDiscardsLateVideoFrames(false);

    const NSRef<NSNumber> pixelFormat = NSNumber::numberWithUnsignedInt(kCVPixelFormatType_32BGRA);
    NSObject* const objects[] = {pixelFormat.get()};
    NSObject* const keys[] = {const_cast<NSString*>(kCVPixelBufferPixelFormatTypeKey)};
    const NSRef<NSDictionary> videoSettings = NSDictionary::dictionaryWithObjects(objects, keys, 1);
    m_output.get()->setVideoSettings(videoSettings.get());

    // The local queue handle ends with this constructor.
    m_output.get()->setSampleBufferDelegate(m_delegate.get(), queue.get());
}

VideoCapture::operator AVCaptureOutput*() const
{
    return m_output.get();
}

} // namespace Koros::AVF
