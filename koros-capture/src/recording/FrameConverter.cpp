/*
 * Checks a captured BGRA frame and then takes one of two paths: share wraps its plane in an FFmpeg
 * frame without copying, or swscale converts and scales it into a picture the converter reuses. An
 * unusable frame gives null with a stored reason, while memory and buffer failures throw. Each
 * path has its own AVFrame, so the storage of the converted picture survives while planes are
 * being shared.
 */
#include "recording/FrameConverter.h"

#include "base/CommandFailure.h"
#include "recording/FfmpegError.h"

#include <PixFmt.h>

#include <cstdlib>
#include <limits>

namespace KorosCapture {

FrameConverter::FrameConverter(AVPixelFormat format, int width, int height)
    : m_format(format)
    , m_width(width)
    , m_height(height)
    , m_frame(av_frame_alloc())
    , m_shared(av_frame_alloc())
{
    if (!m_frame || !m_shared) {
        throw CommandFailure("out of memory for a video frame");
    }
    // av_frame_get_buffer reads these three fields to size the storage, so they must be set before
    // the first conversion.
    m_frame->format = format;
    m_frame->width = width;
    m_frame->height = height;
}

namespace {

// Called by FFmpeg on whichever thread drops the last reference to the shared plane.
void ReleaseCapturedFrame(void* frame, uint8_t*)
{
    static_cast<const Pellix::Proc::IDataVideo*>(frame)->Release();
}

} // namespace

AVFrame* FrameConverter::share(const Pellix::Proc::IDataVideo& frame, const unsigned char* top, int stride)
{
    // Drops the converter's hold on the previous captured frame; an encoder that still has a
    // reference keeps that frame alive.
    av_frame_unref(m_shared.get());
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(m_height);
    // Taken before the buffer exists, because ReleaseCapturedFrame gives it back with the last
    // FFmpeg reference. When av_buffer_create fails the callback does not run, so the reference is
    // returned by hand.
    frame.AddRef();
    // FFmpeg never writes a buffer flagged read-only; the cast only fits its signature.
    m_shared->buf[0] = av_buffer_create(const_cast<uint8_t*>(top), bytes, ReleaseCapturedFrame,
                                        const_cast<Pellix::Proc::IDataVideo*>(&frame), AV_BUFFER_FLAG_READONLY);
    if (m_shared->buf[0] == nullptr) {
        frame.Release();
        throw CommandFailure("out of memory for a video frame");
    }
    m_shared->data[0] = m_shared->buf[0]->data;
    m_shared->linesize[0] = stride;
    m_shared->format = m_format;
    m_shared->width = m_width;
    m_shared->height = m_height;
    m_lastShared = true;
    return m_shared.get();
}

bool FrameConverter::reject(std::string reason)
{
    m_lastRejection = std::move(reason);
    return false;
}

AVFrame* FrameConverter::Convert(const Pellix::Proc::IDataVideo& frame)
{
    if (frame.GetPixelFormat() != Pellix::PIX_FMT_BGRA) {
        reject("pixel format " + std::to_string(frame.GetPixelFormat()) + " is not BGRA");
        return nullptr;
    }
    if (frame.GetPlaneCount() < 1) {
        reject("the frame has no plane");
        return nullptr;
    }
    const Pellix::Conf::FrameInfo info = frame.GetFrameInfo();
    const Pellix::Proc::Details::PlaneTemplate<true> plane = frame.GetPlane(0);
    constexpr int maxSide = 1 << 15;
    if (info.width <= 0 || info.height <= 0 || info.width > maxSide || info.height > maxSide) {
        reject("frame size " + std::to_string(info.width) + "x" + std::to_string(info.height) + " is not usable");
        return nullptr;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(info.width) * 4;
    const unsigned long strideBytes = static_cast<unsigned long>(std::labs(plane.stride));
    // Checked before any pixel is read. plane.width is compared in bytes, so a frame 1920 pixels
    // wide needs 7680 in both plane.width and stride. The upper stride limit is there because
    // FFmpeg takes strides as int.
    if (plane.data == nullptr || plane.width < rowBytes || plane.height < static_cast<std::size_t>(info.height) ||
        strideBytes < rowBytes || strideBytes > static_cast<unsigned long>(std::numeric_limits<int>::max())) {
        reject("the plane is smaller than the frame size says");
        return nullptr;
    }
    // swscale walks rows from the top down; a bottom-up plane is read from its top row with a negative step.
    const long step = plane.bottomUp ? -plane.stride : plane.stride;
    // Only share sets this again, so it is false after a conversion. The rejections above leave
    // the value of the last returned picture.
    m_lastShared = false;
    // Sharing needs a positive step, because the wrapped memory starts at the top row and runs
    // forward; bottom-up planes go through swscale.
    if ((m_format == AV_PIX_FMT_BGR0 || m_format == AV_PIX_FMT_BGRA) && info.width == m_width &&
        info.height == m_height && step > 0) {
        return share(frame, plane.Row(0), static_cast<int>(step));
    }
    const uint8_t* const sourceRows[4] = {plane.Row(0), nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {static_cast<int>(step), 0, 0, 0};

    // sws_getCachedContext either returns the old context or frees it and makes a new one, so
    // ownership is released to it first to avoid a double free.
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), info.width, info.height, AV_PIX_FMT_BGRA, m_width,
                                        m_height, m_format, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_scaler) {
        reject("no conversion from BGRA to the encoder's pixel format");
        return nullptr;
    }
    // The converted picture's storage is made on the first conversion: a recording that shares every
    // captured plane never needs it.
    const int result = m_frame->buf[0] == nullptr ? av_frame_get_buffer(m_frame.get(), 0)
                                                  : av_frame_make_writable(m_frame.get());
    // av_frame_make_writable moves to a new buffer while an encoder still references the last
    // picture, so a queued frame is not overwritten.
    if (result < 0) {
        throw CommandFailure("cannot write a video frame: " + FfmpegErrorText(result));
    }
    sws_scale(m_scaler.get(), sourceRows, sourceStrides, 0, info.height, m_frame->data, m_frame->linesize);
    return m_frame.get();
}

} // namespace KorosCapture
