/*
 * Encodes one captured frame as a complete PNG in memory. The frame is converted to RGB24, sent to
 * FFmpeg's PNG encoder as a single picture, and the one packet that comes back is copied out as
 * the file's bytes.
 */
#include "report/PngEncoding.h"

#include "base/CommandFailure.h"
#include "recording/FfmpegError.h"
#include "recording/FfmpegHandles.h"
#include "recording/FrameConverter.h"

namespace KorosCapture {

std::vector<unsigned char> EncodePng(const Pellix::Proc::IDataVideo& frame)
{
    const Pellix::Conf::FrameInfo info = frame.GetFrameInfo();
    const AVCodec* const codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) {
        throw CommandFailure("this FFmpeg has no PNG encoder");
    }
    if (info.width <= 0 || info.height <= 0) {
        throw CommandFailure("the frame has no size");
    }
    FrameConverter converter(AV_PIX_FMT_RGB24, info.width, info.height);
    AVFrame* const picture = converter.Convert(frame);
    if (picture == nullptr) {
        throw CommandFailure("the frame cannot be turned into an image: " + converter.LastRejection());
    }
    const CodecContextHandle encoder(avcodec_alloc_context3(codec));
    const PacketHandle packet(av_packet_alloc());
    if (!encoder || !packet) {
        throw CommandFailure("out of memory for the PNG encoder");
    }
    encoder->width = info.width;
    encoder->height = info.height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    // FFmpeg expects an encoder to have a time base before it is opened; one still picture has no
    // timing, so 1/1 serves.
    encoder->time_base = AVRational{1, 1};
    int result = avcodec_open2(encoder.get(), codec, nullptr);
    if (result >= 0) {
        picture->pts = 0;
        result = avcodec_send_frame(encoder.get(), picture);
    }
    // A step runs only if the ones before it succeeded, so `result` keeps the first error for the
    // message below.
    if (result >= 0) {
        result = avcodec_receive_packet(encoder.get(), packet.get());
    }
    if (result < 0) {
        throw CommandFailure("PNG encoding failed: " + FfmpegErrorText(result));
    }
    return std::vector<unsigned char>(packet->data, packet->data + packet->size);
}

} // namespace KorosCapture
