#pragma once

#include "recording/FfmpegHandles.h"

#include <Proc/IDataVideo.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>

namespace KorosCapture {

// Turns captured frames (PixFmt 30: B, G, R, A bytes, one plane) into FFmpeg frames of one pixel format
// and size, scaling when the captured size differs. Used by one thread at a time.
class FrameConverter {
public:
    FrameConverter(AVPixelFormat format, int width, int height);

    // The converted picture, owned by the converter and valid until the next call; null when the frame
    // is not a readable BGRA picture (the reason is left in LastRejection()).
    AVFrame* Convert(const Pellix::Proc::IDataVideo& frame);

    const std::string& LastRejection() const noexcept { return m_lastRejection; }

private:
    bool reject(std::string reason);

    AVPixelFormat m_format;
    int m_width;
    int m_height;
    FrameHandle m_frame;
    ScalerHandle m_scaler;
    std::string m_lastRejection;
};

} // namespace KorosCapture
