/*
 * Turns each frame into a self-contained JPEG by converting its pixels and passing the result
 * through an FFmpeg encoder context. The context and the converter are built together for one
 * frame size and kept until a frame of another size arrives. A frame that cannot be used yields an
 * empty result with a stored reason, whereas a failing encoder raises an exception.
 */
#include "preview/JpegEncoder.h"

#include "base/CommandFailure.h"
#include "recording/FfmpegError.h"

namespace KorosCapture {

namespace {

// FFmpeg's -q:v scale, 2 (best) to 31: 5 keeps fine detail such as small text legible.
constexpr int QUALITY = 5;

} // namespace

JpegEncoder::JpegEncoder()
    : m_codec(avcodec_find_encoder(AV_CODEC_ID_MJPEG))
    , m_packet(av_packet_alloc())
{
    if (m_codec == nullptr) {
        throw CommandFailure("this FFmpeg has no MJPEG encoder");
    }
    if (!m_packet) {
        throw CommandFailure("out of memory for the JPEG encoder");
    }
}

void JpegEncoder::open(int width, int height)
{
    // Both are dropped first and m_context is set last, so an exception on the way leaves
    // m_context empty and the next Encode opens again instead of using a half-built pair.
    m_context.reset();
    m_converter.reset();
    CodecContextHandle context(avcodec_alloc_context3(m_codec));
    if (!context) {
        throw CommandFailure("out of memory for the JPEG encoder");
    }
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context->color_range = AVCOL_RANGE_JPEG;
    // Ticks of one microsecond, the unit of the frame timestamps that Encode copies into pts.
    context->time_base = AVRational{1, 1'000'000};
    context->flags |= AV_CODEC_FLAG_QSCALE;
    // With the QSCALE flag the quality is fixed, and FFmpeg expects it in lambda units, hence the
    // factor.
    context->global_quality = FF_QP2LAMBDA * QUALITY;
    const int result = avcodec_open2(context.get(), m_codec, nullptr);
    if (result < 0) {
        throw CommandFailure("cannot open the JPEG encoder for " + std::to_string(width) + "x" +
                             std::to_string(height) + ": " + FfmpegErrorText(result));
    }
    m_converter.emplace(AV_PIX_FMT_YUVJ420P, width, height);
    m_context = std::move(context);
}

std::optional<std::string> JpegEncoder::Encode(const Pellix::Proc::IDataVideo& frame)
{
    const Pellix::Conf::FrameInfo info = frame.GetFrameInfo();
    // Checked before open, so a frame without a size does not cost the encoder already open for
    // earlier frames.
    if (info.width <= 0 || info.height <= 0) {
        m_lastRejection = "the frame has no size";
        return std::nullopt;
    }
    if (!m_context || m_context->width != info.width || m_context->height != info.height) {
        open(info.width, info.height);
    }
    AVFrame* const picture = m_converter->Convert(frame);
    // A rejected frame leaves the encoder and converter in place for the next one.
    if (picture == nullptr) {
        m_lastRejection = m_converter->LastRejection();
        return std::nullopt;
    }
    picture->pts = frame.GetTimestamp();
    picture->quality = m_context->global_quality;
    // Relies on one packet coming out for each frame put in, as MJPEG codes every picture on its
    // own. A request for more input would also be negative and so count as failure.
    int result = avcodec_send_frame(m_context.get(), picture);
    if (result >= 0) {
        result = avcodec_receive_packet(m_context.get(), m_packet.get());
    }
    if (result < 0) {
        throw CommandFailure("JPEG encoding failed: " + FfmpegErrorText(result));
    }
    // The bytes are copied out before the unref, which releases the packet's data but keeps the
    // packet for reuse.
    std::string jpeg(reinterpret_cast<const char*>(m_packet->data), static_cast<std::size_t>(m_packet->size));
    av_packet_unref(m_packet.get());
    return jpeg;
}

} // namespace KorosCapture
