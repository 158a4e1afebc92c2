#pragma once

#include "recording/FfmpegHandles.h"
#include "recording/FrameConverter.h"

#include <Proc/IDataVideo.h>

#include <optional>
#include <string>

namespace KorosCapture {

// Captured BGRA frames as JPEG pictures (FFmpeg's MJPEG encoder, full-range 4:2:0). Opens its encoder
// for the size of the frames it gets, again when that changes. Used by one thread at a time.
class JpegEncoder {
public:
    // Raises CommandFailure when this FFmpeg has no MJPEG encoder.
    JpegEncoder();

    // The picture's bytes; empty when the frame is not a readable BGRA picture (the reason is left in
    // LastRejection()). Raises CommandFailure when the encoder fails.
    std::optional<std::string> Encode(const Pellix::Proc::IDataVideo& frame);
    const std::string& LastRejection() const noexcept { return m_lastRejection; }

private:
    void open(int width, int height);

    const AVCodec* m_codec = nullptr;
    CodecContextHandle m_context;
    std::optional<FrameConverter> m_converter;
    PacketHandle m_packet;
    std::string m_lastRejection;
};

} // namespace KorosCapture
