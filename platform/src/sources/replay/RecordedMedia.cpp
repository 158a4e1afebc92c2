/*
 * Opens a recording with libavformat and hands out its decoded content one frame at a time: video
 * as tightly packed BGRA, audio as interleaved 16-bit samples. ProbeRecording only reports which
 * streams exist and their shape, while a RecordedMediaReader owns a demuxer and decoder for a
 * single stream. decodeFrame() must succeed before picture() or the frame accessors have something
 * to report; nextSamples() decodes for itself. Opening problems throw ReplayError, whereas trouble
 * during decoding is logged and skips a packet or ends the stream.
 */
#include "RecordedMedia.h"

#include "RecordingDescription.h"

#include <glog/logging.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace KorosPlatform::Replay {

namespace {

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// What a scaler is made for.
struct ScalerShape {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int sourceFormat = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    int flags = 0;

    // A difference in any field, even only in the flags, makes scalerFor() build a new scaler.
    bool operator==(const ScalerShape&) const = default;
};

// The caller's memory as a frame's buffer: swscale writes into it and never frees it.
void KeepBuffer(void*, std::uint8_t*) { }

using FormatContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;

// Opens the file and reads enough of it to know its streams. Throws ReplayError on failure and
// never returns null.
FormatContext OpenFile(const std::string& path)
{
    AVFormatContext* context = nullptr;
    const int opened = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
    if (opened < 0) {
        throw ReplayError(path + " cannot be opened: " + AvErrorText(opened));
    }
    // Ownership starts only here: a failed avformat_open_input frees the context itself. From now
    // on a throw closes the file.
    FormatContext owned(context);
    const int found = avformat_find_stream_info(context, nullptr);
    if (found < 0) {
        throw ReplayError(path + " cannot be read: " + AvErrorText(found));
    }
    return owned;
}

} // namespace

// Takes the shape from the stream parameters and closes the file on return. A stream kind that is
// absent leaves its fields at their defaults. No decoder is asked for, so a stream can be reported
// here that RecordedMediaReader refuses.
RecordedStreams ProbeRecording(const std::string& path)
{
    const FormatContext context = OpenFile(path);
    RecordedStreams streams;
    const int video = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
        const AVCodecParameters* parameters = context->streams[video]->codecpar;
        streams.hasVideo = true;
        streams.width = parameters->width;
        streams.height = parameters->height;
    }
    const int audio = av_find_best_stream(context.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio >= 0) {
        const AVCodecParameters* parameters = context->streams[audio]->codecpar;
        streams.hasAudio = true;
        streams.sampleRate = parameters->sample_rate;
        streams.channels = parameters->ch_layout.nb_channels;
    }
    return streams;
}

// The state behind one reader. Frame, packet and scaler are reused from call to call, so a decoded
// frame is valid only until the next receive() or a seek.
struct RecordedMediaReader::Decoder {
    std::string path;
    Media media;
    FormatContext format;
    std::unique_ptr<AVCodecContext, CodecContextFreer> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
    ScalerShape scalerShape;
    std::unique_ptr<AVFrame, FrameFreer> converted{av_frame_alloc()};
    int stream = -1;
    // The file has no more packets and the decoder was told so; frames it still holds keep coming
    // out until it reports the end.
    bool draining = false;
    bool ended = false;
    // `frame` holds the last decoded frame.
    bool holdsFrame = false;

    // A scaler of that shape, using every processor (a 1080p frame takes one processor most of a frame
    // period); null when swscale cannot convert so.
    SwsContext* scalerFor(const ScalerShape& shape)
    {
        // Frames of one recording usually share a shape, so setting up the scaler and its threads
        // is paid for once rather than per frame.
        if (scaler && shape == scalerShape) {
            return scaler.get();
        }
        scaler.reset(sws_alloc_context());
        SwsContext* const context = scaler.get();
        const bool set = context != nullptr && av_opt_set_int(context, "srcw", shape.sourceWidth, 0) >= 0 &&
                         av_opt_set_int(context, "srch", shape.sourceHeight, 0) >= 0 &&
                         av_opt_set_int(context, "src_format", shape.sourceFormat, 0) >= 0 &&
                         av_opt_set_int(context, "dstw", shape.width, 0) >= 0 &&
                         av_opt_set_int(context, "dsth", shape.height, 0) >= 0 &&
                         av_opt_set_int(context, "dst_format", AV_PIX_FMT_BGRA, 0) >= 0 &&
                         av_opt_set_int(context, "sws_flags", shape.flags, 0) >= 0 &&
                         av_opt_set_int(context, "threads", 0, 0) >= 0;
        if (!set || sws_init_context(context, nullptr, nullptr) < 0) {
            // Dropping the half-configured scaler keeps the reuse check above from returning it on
            // the next call.
            scaler.reset();
            return nullptr;
        }
        scalerShape = shape;
        return context;
    }

    // Ends the stream for good unless a seek reopens it. The warning appears only on the first
    // call.
    void endWith(const std::string& why)
    {
        if (!ended) {
            LOG(WARNING) << "Replay of " << path << " ends early: " << why;
        }
        ended = true;
    }

    // The next decoded frame in `frame`; false at the end.
    bool receive()
    {
        // Cleared first, so that after the end or a failure the accessors report no frame instead
        // of the previous one.
        holdsFrame = false;
        while (!ended) {
            // The decoder is emptied before it is fed: one packet may yield no frame or several,
            // and a new packet is read only when it asks for more input.
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0) {
                holdsFrame = true;
                return true;
            }
            if (received == AVERROR_EOF) {
                ended = true;
                return false;
            }
            if (received != AVERROR(EAGAIN)) {
                endWith("the decoder failed: " + AvErrorText(received));
                return false;
            }
            // A drained decoder has no input left to ask for; reading on would loop at the end of
            // the file.
            if (draining) {
                ended = true;
                return false;
            }
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                // The end of the file, or where a cut file stops: what was decoded is played, then the stream
                // ends cleanly.
                if (read != AVERROR_EOF) {
                    LOG(WARNING) << "Replay of " << path << ": reading stopped: " << AvErrorText(read);
                }
                // The null packet switches the decoder to draining. The loop then collects the
                // frames it was still holding back.
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                const int sent = avcodec_send_packet(codec.get(), packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN)) {
                    LOG(WARNING) << "Replay of " << path << ": a damaged packet is skipped: " << AvErrorText(sent);
                }
            }
            av_packet_unref(packet.get());
        }
        return false;
    }
};

RecordedMediaReader::RecordedMediaReader(const std::string& path, Media media)
    : m_decoder(std::make_unique<Decoder>())
{
    Decoder& d = *m_decoder;
    d.path = path;
    d.media = media;
    d.format = OpenFile(path);
    const AVMediaType type = media == Media::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    const AVCodec* codec = nullptr;
    // Passing codec restricts the choice to streams libavcodec has a decoder for.
    d.stream = av_find_best_stream(d.format.get(), type, -1, -1, &codec, 0);
    if (d.stream < 0 || codec == nullptr) {
        throw ReplayError(path + " has no " + (media == Media::Video ? "video" : "audio") + " stream it can decode");
    }
    d.codec.reset(avcodec_alloc_context3(codec));
    if (!d.frame || !d.converted || !d.packet || !d.codec ||
        avcodec_parameters_to_context(d.codec.get(), d.format->streams[d.stream]->codecpar) < 0) {
        throw ReplayError(path + ": no memory for its decoder");
    }
    // Slices in parallel (as many threads as processors; libavcodec's default is one), never frames: frame
    // threads hold frames back and make each one's arrival depend on when a worker is scheduled, and the
    // replay hands every frame over at its recorded moment.
    d.codec->thread_type = FF_THREAD_SLICE;
    d.codec->thread_count = 0;
    const int opened = avcodec_open2(d.codec.get(), codec, nullptr);
    if (opened < 0) {
        throw ReplayError(path + ": its " + codec->name + " decoder cannot be opened: " + AvErrorText(opened));
    }
    // The demuxer may now drop the packets of the other streams, sparing the read loop their data.
    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
        if (static_cast<int>(i) != d.stream) {
            d.format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
}

RecordedMediaReader::~RecordedMediaReader() = default;

bool RecordedMediaReader::decodeFrame()
{
    return m_decoder->receive();
}

// Zero when no frame is held, as before the first decodeFrame(), after the end or after a seek.
int RecordedMediaReader::frameWidth() const
{
    return m_decoder->holdsFrame ? m_decoder->frame->width : 0;
}

int RecordedMediaReader::frameHeight() const
{
    return m_decoder->holdsFrame ? m_decoder->frame->height : 0;
}

// The held frame's time in microseconds, on the file's own timeline. With a time base of 1/1000, a
// timestamp of 40 becomes 40000. Empty without a frame or when the frame carries no usable
// timestamp.
std::optional<std::int64_t> RecordedMediaReader::frameTimeUs() const
{
    const Decoder& d = *m_decoder;
    const std::int64_t time = d.holdsFrame ? d.frame->best_effort_timestamp : AV_NOPTS_VALUE;
    if (time == AV_NOPTS_VALUE) {
        return std::nullopt;
    }
    return av_rescale_q(time, d.format->streams[d.stream]->time_base, AV_TIME_BASE_Q);
}

// Read from the stream's start time, so it needs no decoded frame and does not move the reading
// position.
std::optional<std::int64_t> RecordedMediaReader::firstFrameTimeUs() const
{
    const AVStream& stream = *m_decoder->format->streams[m_decoder->stream];
    if (stream.start_time == AV_NOPTS_VALUE) {
        return std::nullopt;
    }
    return av_rescale_q(stream.start_time, stream.time_base, AV_TIME_BASE_Q);
}

// Moves to a key frame at or before timeUs, so the next decoded frame may be earlier than asked
// and the caller decodes forward to the one it wants. On failure the decoder's state is left as it
// was.
bool RecordedMediaReader::seekToKeyFrame(std::int64_t timeUs)
{
    Decoder& d = *m_decoder;
    const std::int64_t target = av_rescale_q(timeUs, AV_TIME_BASE_Q, d.format->streams[d.stream]->time_base);
    if (av_seek_frame(d.format.get(), d.stream, target, AVSEEK_FLAG_BACKWARD) < 0) {
        return false;
    }
    // Discards frames from the old position and also takes the decoder out of draining, without
    // which it would accept no packets after the end was reached.
    avcodec_flush_buffers(d.codec.get());
    av_frame_unref(d.frame.get());
    d.holdsFrame = false;
    d.draining = false;
    d.ended = false;
    return true;
}

// Converts the held frame without consuming it, so it can be called again at another size. On
// false, why says what failed and the contents of bgra are not to be used.
bool RecordedMediaReader::picture(std::vector<std::uint8_t>& bgra, int width, int height, std::string& why)
{
    Decoder& d = *m_decoder;
    if (!d.holdsFrame) {
        why = "no frame is decoded";
        return false;
    }
    const AVFrame& frame = *d.frame;
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const bool sameSize = width == frame.width && height == frame.height;
    // Rows are packed without padding: 1920x1080 takes 7680 bytes a row and 8294400 in all.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    bgra.resize(rowBytes * static_cast<std::size_t>(height));
    if (sameSize && (format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_BGR0)) {
        // The recorder stores the captured BGRA pixels as they are, or without their alpha (all opaque).
        for (int row = 0; row < frame.height; ++row) {
            // Copied row by row because the decoder may pad its rows: at a width of 1366, 5464
            // bytes are pixels while linesize could be 5504.
            std::memcpy(bgra.data() + rowBytes * static_cast<std::size_t>(row),
                        frame.data[0] + static_cast<std::ptrdiff_t>(row) * frame.linesize[0], rowBytes);
        }
        if (format == AV_PIX_FMT_BGR0) {
            // The fourth byte of BGR0 is undefined, so bytes 3, 7, 11 and so on are set to opaque.
            for (std::size_t alpha = 3; alpha < bgra.size(); alpha += 4) {
                bgra[alpha] = 0xFF;
            }
        }
        return true;
    }
    // At the file's size planar RGB (lossless H.264) converts exactly, YUV as well as swscale does; at
    // another size every pixel is filtered, bit-exact so that each run gives the same pixels.
    const int flags = sameSize ? SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT
                               : SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT;
    SwsContext* const scaler = d.scalerFor({frame.width, frame.height, format, width, height, flags});
    if (scaler == nullptr) {
        const char* name = av_get_pix_fmt_name(format);
        why = std::string("its pixel format ") + (name ? name : "?") + " at " + std::to_string(frame.width) + "x" +
              std::to_string(frame.height) + " cannot be converted to BGRA at " + std::to_string(width) + "x" +
              std::to_string(height);
        return false;
    }
    AVFrame& converted = *d.converted;
    converted.width = width;
    converted.height = height;
    converted.format = AV_PIX_FMT_BGRA;
    // With a buffer already attached, sws_scale_frame writes into it instead of allocating its
    // own, so the pixels land directly in bgra.
    converted.buf[0] = av_buffer_create(bgra.data(), bgra.size(), KeepBuffer, nullptr, 0);
    converted.data[0] = bgra.data();
    converted.linesize[0] = static_cast<int>(rowBytes);
    const int scaled = converted.buf[0] ? sws_scale_frame(scaler, &converted, &frame) : AVERROR(ENOMEM);
    // Releases only the wrapper around bgra and resets the frame for the next call. It must happen
    // on failure too, or the frame would keep pointing into the caller's memory.
    av_frame_unref(&converted);
    if (scaled < 0) {
        why = "swscale failed to convert it: " + AvErrorText(scaled);
        return false;
    }
    return true;
}

// Decodes the next audio frame and appends its samples, keeping what interleaved already holds.
// False at the end of the stream, with nothing appended.
bool RecordedMediaReader::nextSamples(std::vector<std::uint8_t>& interleaved)
{
    Decoder& d = *m_decoder;
    if (!d.receive()) {
        return false;
    }
    AVFrame& frame = *d.frame;
    const int channels = frame.ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    // Samples are copied and never converted, so any other format ends the stream.
    if (format != AV_SAMPLE_FMT_S16 && format != AV_SAMPLE_FMT_S16P) {
        d.endWith(std::string("its samples are ") +
                  (av_get_sample_fmt_name(format) ? av_get_sample_fmt_name(format) : "?") + ", not 16-bit");
        return false;
    }
    const std::size_t samples = static_cast<std::size_t>(frame.nb_samples);
    const std::size_t start = interleaved.size();
    // Two bytes a sample for each channel: 1024 stereo samples add 4096 bytes.
    interleaved.resize(start + samples * static_cast<std::size_t>(channels) * 2);
    if (format == AV_SAMPLE_FMT_S16) {
        std::memcpy(interleaved.data() + start, frame.data[0], samples * static_cast<std::size_t>(channels) * 2);
    } else {
        std::uint8_t* out = interleaved.data() + start;
        // Planar audio has one array per channel; taking one sample from each in turn gives L0 R0
        // L1 R1 for stereo. extended_data is used because data has room for only eight channel
        // pointers.
        for (std::size_t sample = 0; sample < samples; ++sample) {
            for (int channel = 0; channel < channels; ++channel) {
                std::memcpy(out, frame.extended_data[channel] + sample * 2, 2);
                out += 2;
            }
        }
    }
    av_frame_unref(&frame);
    return true;
}

} // namespace KorosPlatform::Replay
