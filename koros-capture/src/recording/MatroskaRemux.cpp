/*
 * Copies the packets of one Matroska file into a new one without decoding them. It opens the
 * input, creates a matching output track for each input track, writes the header, moves packets
 * across until reading stops, and then writes the trailer and closes the file. Along the way it
 * counts packets and tracks the latest packet end, which becomes the reported length. Failures
 * throw, and the handles then release both files.
 */
#include "recording/MatroskaRemux.h"

#include "base/CommandFailure.h"
#include "recording/FfmpegError.h"
#include "recording/FfmpegHandles.h"
#include "recording/VideoCodec.h"

#include <algorithm>
#include <vector>

namespace KorosCapture {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};

// avformat_free_context leaves the file open, so it is closed first. pb is null before avio_open
// and after avio_closep, so the file is not closed twice.
struct OutputCloser {
    void operator()(AVFormatContext* context) const noexcept
    {
        if (context->pb != nullptr) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};

constexpr AVRational MICROSECONDS{1, 1000000};

} // namespace

RemuxOutcome RemuxMatroska(const std::string& from, const std::string& to)
{
    AVFormatContext* opened = nullptr;
    const int openedInput = avformat_open_input(&opened, from.c_str(), nullptr, nullptr);
    if (openedInput < 0) {
        throw CommandFailure("cannot read " + from + ": " + FfmpegErrorText(openedInput));
    }
    // Ownership starts only after success, since avformat_open_input frees the context itself when
    // it fails.
    const std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    const int found = avformat_find_stream_info(input.get(), nullptr);
    if (found < 0) {
        throw CommandFailure("cannot read the tracks of " + from + ": " + FfmpegErrorText(found));
    }

    AVFormatContext* allocated = nullptr;
    const int made = avformat_alloc_output_context2(&allocated, nullptr, "matroska", to.c_str());
    if (made < 0 || allocated == nullptr) {
        throw CommandFailure("cannot prepare " + to + ": " + FfmpegErrorText(made));
    }
    const std::unique_ptr<AVFormatContext, OutputCloser> output(allocated);
    bool compatibilityMode = false;
    // The output tracks are made in the input's order, so a packet's stream_index is valid in both
    // files.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* const source = input->streams[i];
        AVStream* const copy = avformat_new_stream(output.get(), nullptr);
        if (copy == nullptr || avcodec_parameters_copy(copy->codecpar, source->codecpar) < 0) {
            throw CommandFailure("cannot copy the tracks of " + from);
        }
        // Codec tags belong to the container they came from; 0 lets the Matroska muxer pick its
        // own.
        copy->codecpar->codec_tag = 0;
        // This is only a request: avformat_write_header may choose another time base, which is why
        // packets are rescaled below.
        copy->time_base = source->time_base;
        copy->avg_frame_rate = source->avg_frame_rate;
        compatibilityMode = compatibilityMode || NeedsCompatibilityMode(source->codecpar->codec_id);
    }
    const int created = avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE);
    if (created < 0) {
        throw CommandFailure("cannot create " + to + ": " + FfmpegErrorText(created));
    }
    AVDictionary* options = nullptr;
    if (compatibilityMode) {
        av_dict_set(&options, "allow_raw_vfw", "1", 0);
    }
    const int header = avformat_write_header(output.get(), &options);
    // avformat_write_header leaves the options it did not use in the dictionary, which still has
    // to be freed.
    av_dict_free(&options);
    if (header < 0) {
        throw CommandFailure("cannot write the header of " + to + ": " + FfmpegErrorText(header));
    }

    RemuxOutcome outcome;
    std::int64_t endUs = 0;
    const PacketHandle packet(av_packet_alloc());
    if (!packet) {
        throw CommandFailure("out of memory for a packet");
    }
    // Reading ends at the end of the file or at the first damaged part, which for a killed recording is
    // the cluster it was writing.
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const AVStream* const source = input->streams[packet->stream_index];
        AVStream* const copy = output->streams[packet->stream_index];
        // Measured before rescaling, while the stamps are still in the source's units. With a time
        // base of 1/1000, a pts of 2000 and a duration of 40 end at 2040000 us, reported as 2.04
        // seconds. The maximum is kept because packets need not arrive in order of their ends.
        if (packet->pts != AV_NOPTS_VALUE) {
            const std::int64_t startUs = av_rescale_q(packet->pts, source->time_base, MICROSECONDS);
            endUs = std::max(endUs, startUs + av_rescale_q(std::max<std::int64_t>(0, packet->duration),
                                                           source->time_base, MICROSECONDS));
        }
        const AVMediaType type = source->codecpar->codec_type;
        av_packet_rescale_ts(packet.get(), source->time_base, copy->time_base);
        // The byte position refers to the source file, so it is marked unknown.
        packet->pos = -1;
        // This call takes over the packet's data and leaves the packet blank, so the next read can
        // reuse it.
        const int written = av_interleaved_write_frame(output.get(), packet.get());
        if (written < 0) {
            throw CommandFailure("writing " + to + " failed: " + FfmpegErrorText(written));
        }
        ++(type == AVMEDIA_TYPE_VIDEO ? outcome.videoPackets : outcome.audioPackets);
    }
    // Also writes the packets still held back for interleaving.
    const int trailer = av_write_trailer(output.get());
    if (trailer < 0) {
        throw CommandFailure("cannot finish " + to + ": " + FfmpegErrorText(trailer));
    }
    // Closed here rather than by OutputCloser, so an error in the last flush is reported.
    const int closed = avio_closep(&output->pb);
    if (closed < 0) {
        throw CommandFailure("cannot close " + to + ": " + FfmpegErrorText(closed));
    }
    outcome.seconds = static_cast<double>(endUs) / 1e6;
    return outcome;
}

} // namespace KorosCapture
