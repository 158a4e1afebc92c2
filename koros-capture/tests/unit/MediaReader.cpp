/*
 * Reads media back through FFmpeg so that tests can check stream parameters, packet times, PCM
 * sample counts and the first picture's pixels. ReadMedia goes through a file's packets once,
 * while DecodePng wraps bytes in memory as a single packet; both hand packets to DecodeOne, which
 * passes a decoded picture on to KeepAsRgb. What was gathered lands in one MediaContents, returned
 * after a failure too, next to the recorded test failure.
 */
#include "MediaReader.h"

#include "recording/FfmpegHandles.h"

#include <gtest/gtest.h>

namespace KorosCapture::Testing {

namespace {

struct FormatCloser {
    // avformat_close_input nulls the pointer it is given; here that is only the by-value
    // parameter.
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};

void KeepAsRgb(const AVFrame& picture, MediaContents& contents)
{
    const ScalerHandle scaler(sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                                             picture.width, picture.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                             nullptr, nullptr));
    ASSERT_TRUE(scaler);
    contents.pictureWidth = picture.width;
    contents.pictureHeight = picture.height;
    contents.firstPictureRgb.assign(static_cast<std::size_t>(picture.width * picture.height * 3), 0);
    uint8_t* const rows[4] = {contents.firstPictureRgb.data(), nullptr, nullptr, nullptr};
    // Rows are packed without padding because Rgb computes its offsets from the width alone; a 64
    // pixel wide picture has 192 bytes per row.
    const int strides[4] = {picture.width * 3, 0, 0, 0};
    sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, rows, strides);
}

// Sends one packet and asks for one picture. False means either an error or a decoder that wants
// more input, so ReadMedia simply tries again with the next packet; a null packet starts draining.
bool DecodeOne(AVCodecContext& decoder, const AVPacket* packet, MediaContents& contents)
{
    if (avcodec_send_packet(&decoder, packet) < 0) {
        return false;
    }
    const FrameHandle picture(av_frame_alloc());
    if (avcodec_receive_frame(&decoder, picture.get()) < 0) {
        return false;
    }
    KeepAsRgb(*picture, contents);
    return true;
}

} // namespace

std::array<unsigned char, 3> MediaContents::Rgb(int x, int y) const
{
    // With a width of 64, pixel (8, 24) starts at (24 * 64 + 8) * 3 = 4632. at() throws when that
    // lies outside the buffer, as it does when nothing was decoded.
    const std::size_t offset = static_cast<std::size_t>((y * pictureWidth + x) * 3);
    return {firstPictureRgb.at(offset), firstPictureRgb.at(offset + 1), firstPictureRgb.at(offset + 2)};
}

MediaContents ReadMedia(const std::string& path, bool decodeFirstPicture)
{
    MediaContents contents;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return contents;
    }
    // Ownership starts only here, since a failed avformat_open_input frees the context itself.
    const std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        ADD_FAILURE() << "cannot read the streams of " << path;
        return contents;
    }
    CodecContextHandle decoder;
    int videoIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters& parameters = *format->streams[i]->codecpar;
        MediaContents::Stream stream;
        stream.codec = avcodec_get_name(parameters.codec_id);
        stream.kind = parameters.codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
        stream.width = parameters.width;
        stream.height = parameters.height;
        stream.sampleRate = parameters.sample_rate;
        stream.channels = parameters.ch_layout.nb_channels;
        // One entry per stream in index order, so a packet's stream_index finds its entry in the
        // loop below.
        contents.streams.push_back(stream);
        if (parameters.codec_type == AVMEDIA_TYPE_VIDEO && decodeFirstPicture && videoIndex < 0) {
            videoIndex = static_cast<int>(i);
            const AVCodec* const codec = avcodec_find_decoder(parameters.codec_id);
            decoder.reset(avcodec_alloc_context3(codec));
            avcodec_parameters_to_context(decoder.get(), &parameters);
            if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
                ADD_FAILURE() << "cannot open a decoder for " << stream.codec;
                decoder.reset();
            }
        }
    }
    const PacketHandle packet(av_packet_alloc());
    bool decoded = false;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        const AVStream& stream = *format->streams[packet->stream_index];
        MediaContents::Stream& entry = contents.streams[static_cast<std::size_t>(packet->stream_index)];
        entry.ptsMs.push_back(av_rescale_q(packet->pts, stream.time_base, AVRational{1, 1000}));
        entry.durationsMs.push_back(av_rescale_q(packet->duration, stream.time_base, AVRational{1, 1000}));
        // Codecs without a fixed sample size report 0 bits, which leaves samples at 0. For 16-bit
        // stereo PCM a frame is 16 / 8 * 2 = 4 bytes, so a 4096 byte packet adds 1024.
        const int frameBytes = av_get_bits_per_sample(stream.codecpar->codec_id) / 8 * entry.channels;
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO && frameBytes > 0) {
            entry.samples += packet->size / frameBytes;
        }
        // Later packets are still read for their times, but none is decoded once a picture is
        // there.
        if (decoder && !decoded && packet->stream_index == videoIndex) {
            decoded = DecodeOne(*decoder, packet.get(), contents);
        }
        av_packet_unref(packet.get());
    }
    if (decoder && !decoded) {
        // Encoders with delay hand the first picture out only when drained.
        decoded = DecodeOne(*decoder, nullptr, contents);
        EXPECT_TRUE(decoded) << "no picture decoded from " << path;
    }
    return contents;
}

MediaContents DecodePng(const std::vector<unsigned char>& png)
{
    MediaContents contents;
    const AVCodec* const codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    const CodecContextHandle decoder(avcodec_alloc_context3(codec));
    const PacketHandle packet(av_packet_alloc());
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0 || av_new_packet(packet.get(), static_cast<int>(png.size())) < 0) {
        ADD_FAILURE() << "cannot set up PNG decoding";
        return contents;
    }
    std::copy(png.begin(), png.end(), packet->data);
    EXPECT_TRUE(DecodeOne(*decoder, packet.get(), contents)) << "the PNG does not decode";
    return contents;
}

} // namespace KorosCapture::Testing
