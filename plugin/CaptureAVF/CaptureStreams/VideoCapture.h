#pragma once

#include "CaptureAVF/CaptureStreams/Implementation/VideoDataOutputSampleBufferDelegate.h"
#include "CaptureAVF/objc_scoped_ptr.h"

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/IStreamSplitter.h>
#include <Proc/IStreamVideo.h>
#include <Time/IChronometer.h>

#include <Platform/AVFoundation/AVCaptureVideoDataOutput.h>

#include <memory>

namespace Koros::AVF {

// The video half of a running session's data path: a platform video data output asked for 32-bit BGRA
// buffers, whose delegate feeds the video splitter on a serial queue of its own. Owned by the session;
// owns one reference to the platform output and one to the delegate (the output keeps the delegate and
// the queue alive itself).
class VideoCapture {
public:
    // Sets the shared description's pixel format to PixFmt 30 and gives the splitter the description;
    // raises whatever the platform or the host raises.
    VideoCapture(const SP<IStreamSplitter<Proc::IStreamVideo>>& storage, const SP<Conf::IFormatCodecVideo>& format,
                 const std::shared_ptr<const Time::IChronometer>& clock);
    // Releases the delegate, then the output; the output is not detached from its delegate.
    ~VideoCapture() = default;

    VideoCapture(const VideoCapture&) = delete;
    VideoCapture& operator=(const VideoCapture&) = delete;

    // Borrowed: valid while this object lives.
    operator AVCaptureOutput*() const;

private:
    objc_scoped_ptr<AVCaptureVideoDataOutput> m_output;
    objc_scoped_ptr<VideoDataOutputSampleBufferDelegate> m_delegate;
};

} // namespace Koros::AVF
