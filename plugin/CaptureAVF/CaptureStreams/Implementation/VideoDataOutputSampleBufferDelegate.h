#pragma once

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/IStreamSplitter.h>
#include <Proc/IDataVideo.h>
#include <Proc/IStreamVideo.h>
#include <Time/IChronometer.h>

#include <Platform/AVFoundation/AVCaptureVideoDataOutputSampleBufferDelegate.h>
#include <Platform/CoreGraphics/CGImage.h>
#include <Platform/CoreMedia/CMSampleBuffer.h>

#include <memory>

namespace Koros::AVF {

// Turns every video sample buffer into a host frame in PixFmt 30 and hands it to the video splitter:
// delivered buffers as frames stamped with the chronometer's reading and their duration, dropped ones
// as skipped frames, unconvertible ones as decode errors. A platform object: made with alloc/init,
// owned through retain/release (the capture output and the platform output each hold a reference).
class VideoDataOutputSampleBufferDelegate : public AVCaptureVideoDataOutputSampleBufferDelegate {
public:
    static VideoDataOutputSampleBufferDelegate* alloc();
    VideoDataOutputSampleBufferDelegate* initWithStorage(const SP<IStreamSplitter<Proc::IStreamVideo>>* storage,
                                                         const SP<Conf::IFormatCodecVideo>* format,
                                                         const std::shared_ptr<const Time::IChronometer>* clock);

    // Both run on the video capture queue, one sample buffer at a time. A delivered buffer without a
    // valid duration gets no duration (it reads Proc::NO_TIMESTAMP).
    void captureOutputDidOutputSampleBuffer(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                                            AVCaptureConnection* connection) override;
    void captureOutputDidDropSampleBuffer(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                                          AVCaptureConnection* connection) override;

private:
    VideoDataOutputSampleBufferDelegate() = default;
    ~VideoDataOutputSampleBufferDelegate() override = default;

    // Null when the buffer cannot be converted.
    SP<Proc::IDataVideo> convert(CMSampleBufferRef sampleBuffer) const;

    SP<IStreamSplitter<Proc::IStreamVideo>> m_storage;
    SP<Conf::IFormatCodecVideo> m_format;
    std::shared_ptr<const Time::IChronometer> m_clock;
};

// A +1 image over the sample buffer's pixel buffer (not copied), sized by the description's TAG_WIDTH
// and TAG_HEIGHT; the image keeps the pixel buffer locked and retained until it is released. Null,
// with nothing left locked or retained, when the sample buffer has no pixel buffer, when the pixel
// buffer holds fewer than height rows of its bytes per row or rows shorter than 4 x width bytes, when
// it cannot be locked, or when the platform refuses the image.
CGImage* CreateCGImageFromCMSampleBuffer(opaqueCMSampleBuffer* sampleBuffer, const SP<Conf::IFormatCodecVideo>& format);

// A new PixFmt 30 frame, pixel aspect 1:1, holding a copy of the image's rows. Does not release the
// image. Null when the image's bytes cannot be copied in full.
SP<Proc::IDataVideo> CreateIDataVideoFromCGImage(CGImage* image);

} // namespace Koros::AVF
