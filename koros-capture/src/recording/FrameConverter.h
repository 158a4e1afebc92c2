#pragma once

#include "recording/FfmpegHandles.h"

#include <Proc/IDataVideo.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>

namespace KorosCapture {

// Turns captured frames (PixFmt 30: B, G, R, A bytes, one plane) into FFmpeg frames of one pixel format
// and size, scaling when the captured size differs. When the target is BGR0 or BGRA of the captured size
// and the rows run top down, the FFmpeg frame shares the captured plane instead of copying it: it holds a
// reference to the captured frame, which whoever keeps the FFmpeg frame (the encoder) releases on its own
// thread. Used by one thread at a time.
class FrameConverter {
public:
    FrameConverter(AVPixelFormat format, int width, int height);

    // The converted picture, owned by the converter and valid until the next call (references to it, such
    // as an encoder's, stay valid on their own); null when the frame is not a readable BGRA picture (the
    // reason is left in LastRejection()).
    AVFrame* Convert(const Pellix::Proc::IDataVideo& frame);

    // Whether the last picture Convert returned shares the captured plane.
    bool LastShared() const noexcept { return m_lastShared; }

    const std::string& LastRejection() const noexcept { return m_lastRejection; }

private:
    bool reject(std::string reason);
    AVFrame* share(const Pellix::Proc::IDataVideo& frame, const unsigned char* top, int stride);

    AVPixelFormat m_format;
    int m_width;
    int m_height;
    FrameHandle m_frame;
    FrameHandle m_shared;
    bool m_lastShared = false;
    ScalerHandle m_scaler;
    std::string m_lastRejection;
};

} // namespace KorosCapture
