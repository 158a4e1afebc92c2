/*
 * Muxes captured video and audio into a Matroska file as they arrive. The constructor sets up the
 * tracks, creates the file and writes the header. WriteVideo converts a frame and either wraps its
 * plane as a packet or sends it through the encoder, WriteAudio copies PCM samples into a packet,
 * and both end in writePacket, which checks the room left, rescales the stamps and calls the
 * muxer. Unsuitable input returns false with a stored reason, while FFmpeg failures and lack of
 * room throw. Finish drains the encoder and completes the file, after which both write methods
 * reject their input.
 */
#include "recording/MatroskaWriter.h"

#include "base/CommandFailure.h"
#include "recording/FfmpegError.h"

#include <Conf/SampleFormats.h>
#include <Proc/Timestamp.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <sys/statvfs.h>

namespace KorosCapture {

namespace {

constexpr AVRational MILLISECONDS{1, 1000};
constexpr AVRational MICROSECONDS{1, 1000000};

// Clusters close after this much time or this many bytes, whichever comes first.
constexpr const char* CLUSTER_MILLISECONDS = "1000";
constexpr std::int64_t CLUSTER_BYTES = std::int64_t{2} << 20;
// Kept free for the index (a cue per packet at most), the summary and the events that follow the stop.
constexpr std::int64_t INDEX_BYTES_PER_PACKET = 48;
constexpr std::int64_t CLOSING_BYTES = std::int64_t{1} << 20;

// Space left for an unprivileged process on the file system that holds the path. The folder is
// queried, not the file: "out/a.mkv" asks about "out", "a.mkv" about "." and "/a.mkv" about "/".
std::int64_t FreeBytes(const std::string& path)
{
    struct statvfs info {};
    std::string folder = path;
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    // A failed query counts as unlimited room, so it does not end a recording by itself.
    if (::statvfs(folder.c_str(), &info) != 0) {
        return INT64_MAX;
    }
    return static_cast<std::int64_t>(std::min<unsigned long long>(
        static_cast<unsigned long long>(info.f_bavail) * info.f_frsize, INT64_MAX));
}

// The process's limit on file size, or INT64_MAX when there is none or it cannot be read;
// ensureRoom skips its check for that value.
std::int64_t FileSizeLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return INT64_MAX;
    }
    return static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, INT64_MAX));
}

// The codec entry's order decides: its first format that the encoder also offers wins. If the
// encoder lists no formats, the entry's first one is taken, so that list must not be empty. If
// nothing matches, the encoder's own first format is used.
AVPixelFormat ChoosePixelFormat(const AVCodec& encoder, const VideoCodecEntry& codec)
{
    if (encoder.pix_fmts == nullptr) {
        return codec.pixelFormats.front();
    }
    for (const AVPixelFormat wanted : codec.pixelFormats) {
        for (const AVPixelFormat* offered = encoder.pix_fmts; *offered != AV_PIX_FMT_NONE; ++offered) {
            if (*offered == wanted) {
                return wanted;
            }
        }
    }
    return encoder.pix_fmts[0];
}

// ISO 8601 in UTC with microseconds, as FFmpeg reads a creation time.
std::string CreationTimeNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // strftime stops at whole seconds, so the fraction is appended here: 1500000 ns becomes
    // ".001500Z".
    std::snprintf(text + length, sizeof text - length, ".%06ldZ", now.tv_nsec / 1000);
    return text;
}

// Joins two different names with "and"; when one is empty or both are equal, a single name is
// enough. The result is empty when neither track has a name.
std::string Title(const TrackNames& names)
{
    if (names.video.empty() || names.audio.empty() || names.video == names.audio) {
        return names.video.empty() ? names.audio : names.video;
    }
    return names.video + " and " + names.audio;
}

// swscale's default conversion from BGRA to YUV: the BT.601 matrix into the limited range. The captured
// pixels are sRGB, whose primaries are BT.709's.
void TagColours(AVCodecContext& encoder)
{
    const AVPixFmtDescriptor* const format = av_pix_fmt_desc_get(encoder.pix_fmt);
    // An RGB target keeps the encoder's defaults, since no YUV matrix is applied to it.
    if (format == nullptr || (format->flags & AV_PIX_FMT_FLAG_RGB) != 0) {
        return;
    }
    encoder.color_primaries = AVCOL_PRI_BT709;
    encoder.color_trc = AVCOL_TRC_IEC61966_2_1;
    encoder.colorspace = AVCOL_SPC_SMPTE170M;
    encoder.color_range = AVCOL_RANGE_MPEG;
}

void NameTrack(AVStream& stream, const std::string& name)
{
    stream.disposition |= AV_DISPOSITION_DEFAULT;
    if (!name.empty()) {
        av_dict_set(&stream.metadata, "title", name.c_str(), 0);
    }
}

} // namespace

// A writer destroyed without Finish has its file closed here, but gets no trailer. pb is null
// before avio_open and after a completed Finish, so the file is not closed twice.
void MatroskaWriter::FormatContextCloser::operator()(AVFormatContext* context) const noexcept
{
    if (context->pb != nullptr) {
        avio_closep(&context->pb);
    }
    avformat_free_context(context);
}

MatroskaWriter::MatroskaWriter(const std::string& path, const std::optional<VideoTrackSpec>& video,
                               const std::optional<AudioTrackSpec>& audio, const TrackNames& names)
    : m_path(path)
    , m_audio(audio)
    , m_packet(av_packet_alloc())
{
    if (!video && !audio) {
        throw CommandFailure("a recording needs a video or an audio track");
    }
    AVFormatContext* context = nullptr;
    const int allocated = avformat_alloc_output_context2(&context, nullptr, "matroska", path.c_str());
    if (allocated < 0 || context == nullptr || !m_packet) {
        throw CommandFailure("cannot prepare " + path + ": " + FfmpegErrorText(allocated));
    }
    m_format.reset(context);
    // The tracks must exist before the header is written. Video is added first, so it has stream
    // index 0 when both are present.
    if (video) {
        openVideo(*video);
        NameTrack(*m_videoStream, names.video);
    }
    if (audio) {
        openAudio(*audio);
        NameTrack(*m_audioStream, names.audio);
    }
    const std::string title = Title(names);
    if (!title.empty()) {
        av_dict_set(&m_format->metadata, "title", title.c_str(), 0);
    }
    av_dict_set(&m_format->metadata, "creation_time", CreationTimeNow().c_str(), 0);
    const int opened = avio_open(&m_format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        throw CommandFailure("cannot create " + path + ": " + FfmpegErrorText(opened));
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "cluster_time_limit", CLUSTER_MILLISECONDS, 0);
    av_dict_set_int(&options, "cluster_size_limit", CLUSTER_BYTES, 0);
    // Flushes the output buffer after each packet instead of waiting for it to fill, which leaves
    // less unwritten if the program dies.
    m_format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    // Matroska's CRC-32 elements guard against corruption that a local file does not suffer, and cost
    // more than the muxing itself at high rates.
    av_dict_set(&options, "write_crc32", "0", 0);
    if (video && VideoCodecInfo(m_videoEncoding.codec).needsCompatibilityMode) {
        // Without this option the muxer refuses raw video that it can only store in its VfW form.
        av_dict_set(&options, "allow_raw_vfw", "1", 0);
    }
    // The muxer may change the streams' time bases here, so writePacket reads stream->time_base
    // for each packet.
    const int header = avformat_write_header(m_format.get(), &options);
    av_dict_free(&options);
    if (header < 0) {
        throw CommandFailure("cannot write the header of " + path + ": " + FfmpegErrorText(header));
    }
}

MatroskaWriter::~MatroskaWriter() = default;

void MatroskaWriter::openVideo(const VideoTrackSpec& track)
{
    if (track.width <= 0 || track.height <= 0) {
        throw CommandFailure("the video setting has no frame size");
    }
    const int cores = UsableCores();
    // The choice takes codec, size, rate and cores into account; the code below reads
    // m_videoEncoding.codec, not track.codec.
    m_videoEncoding = ChooseVideoEncoding(track.codec, track.width, track.height,
                                          boost::rational_cast<double>(track.frameRate), cores);
    const VideoCodecEntry& entry = VideoCodecInfo(m_videoEncoding.codec);
    const AVCodec* const codec = FindEncoder(entry);
    if (codec == nullptr) {
        throw CommandFailure("this FFmpeg has no " + std::string(entry.name) + " encoder; use --video-codec " +
                             VideoCodecNames(", ", " or ", m_videoEncoding.codec));
    }
    // Tested before the encoder is opened, so that a size such as 641x480 gives a message naming a
    // codec to use instead.
    if (entry.needsEvenFrameSize && (track.width % 2 != 0 || track.height % 2 != 0)) {
        throw CommandFailure(std::string(entry.name) + " needs an even frame size, not " + std::to_string(track.width) +
                             "x" + std::to_string(track.height) + "; use --video-codec " +
                             VideoCodecName(DEFAULT_VIDEO_CODEC));
    }
    m_videoEncoder.reset(avcodec_alloc_context3(codec));
    if (!m_videoEncoder) {
        throw CommandFailure("out of memory for the video encoder");
    }
    AVCodecContext& encoder = *m_videoEncoder;
    encoder.width = track.width;
    encoder.height = track.height;
    encoder.pix_fmt = ChoosePixelFormat(*codec, entry);
    // Frames keep their captured times, which need not be evenly spaced, so stamps are whole
    // milliseconds and the frame rate below is only nominal.
    encoder.time_base = MILLISECONDS;
    encoder.framerate = AVRational{static_cast<int>(track.frameRate.numerator()),
                                   static_cast<int>(track.frameRate.denominator())};
    encoder.sample_aspect_ratio = AVRational{1, 1};
    TagColours(encoder);
    // Must run before avcodec_open2, which reads the context's settings and the options returned
    // here.
    const EncoderTuning tuning = entry.tune(encoder, cores);
    // Formats with this flag keep codec headers in the track header, so the encoder must be told
    // before opening to deliver them as extradata.
    if ((m_format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = nullptr;
    for (const auto& [name, value] : tuning.encoderOptions) {
        av_dict_set(&options, name.c_str(), value.c_str(), 0);
    }
    const int opened = avcodec_open2(&encoder, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        throw CommandFailure("cannot open the " + std::string(entry.name) + " encoder (" + codec->name +
                             "): " + FfmpegErrorText(opened));
    }
    m_videoStream = avformat_new_stream(m_format.get(), nullptr);
    // Copied after opening, because an encoder may fill in its extradata only then.
    if (m_videoStream == nullptr || avcodec_parameters_from_context(m_videoStream->codecpar, &encoder) < 0) {
        throw CommandFailure("cannot add the video track to " + m_path);
    }
    m_videoStream->time_base = encoder.time_base;
    m_videoStream->avg_frame_rate = encoder.framerate;
    // Built from the encoder's own pixel format and the track's size, so each picture Convert
    // returns fits the encoder.
    m_converter = std::make_unique<FrameConverter>(encoder.pix_fmt, track.width, track.height);
}

void MatroskaWriter::openAudio(const AudioTrackSpec& track)
{
    if (track.sampleRate <= 0 || track.channels <= 0 || track.channels > 64) {
        throw CommandFailure("the audio setting has no usable sample rate and channel count");
    }
    // The samples are stored as raw 16-bit PCM, so no encoder is opened and the stream's
    // parameters are filled in by hand.
    m_audioStream = avformat_new_stream(m_format.get(), nullptr);
    if (m_audioStream == nullptr) {
        throw CommandFailure("cannot add the audio track to " + m_path);
    }
    AVCodecParameters& parameters = *m_audioStream->codecpar;
    parameters.codec_type = AVMEDIA_TYPE_AUDIO;
    parameters.codec_id = AV_CODEC_ID_PCM_S16LE;
    parameters.format = AV_SAMPLE_FMT_S16;
    parameters.sample_rate = track.sampleRate;
    av_channel_layout_default(&parameters.ch_layout, track.channels);
    parameters.bits_per_coded_sample = 16;
    // Bytes in one sample frame: 4 for stereo. At 48000 Hz the bit rate below is then 1536000.
    parameters.block_align = 2 * track.channels;
    parameters.bit_rate = static_cast<std::int64_t>(track.sampleRate) * track.channels * 16;
    m_audioStream->time_base = AVRational{1, track.sampleRate};
}

bool MatroskaWriter::reject(std::string reason)
{
    m_lastRejection = std::move(reason);
    return false;
}

bool MatroskaWriter::WriteVideo(const Pellix::Proc::IDataVideo& frame)
{
    if (m_videoEncoder == nullptr || m_finished) {
        return reject("the recording has no video track");
    }
    const std::int64_t stamp = frame.GetTimestamp();
    if (stamp == Pellix::Proc::NO_TIMESTAMP) {
        return reject("the frame has no time stamp");
    }
    AVFrame* const picture = m_converter->Convert(frame);
    if (picture == nullptr) {
        return reject(m_converter->LastRejection());
    }
    // Stamps before the origin become 0, and the rest are cut to whole milliseconds: 33366 us
    // after the origin gives 33.
    std::int64_t pts = std::max<std::int64_t>(0, (stamp - m_originUs) / 1000);
    // Video stamps must strictly increase. Frames at 33366 us and 33900 us both give 33, so the
    // second is moved to 34 and counted as retimed.
    if (pts <= m_lastVideoPts) {
        pts = m_lastVideoPts + 1;
        ++m_videoFramesRetimed;
    }
    m_lastVideoPts = pts;
    picture->pts = pts;
    const std::int64_t duration = frame.GetDuration();
    // Rounded to the nearest millisecond but at least 1: 16667 us gives 17 and 300 us gives 1. A
    // missing or non-positive duration gives 0, which FFmpeg reads as unknown.
    const std::int64_t durationMs =
        duration == Pellix::Proc::NO_TIMESTAMP || duration <= 0 ? 0 : std::max<std::int64_t>(1, (duration + 500) / 1000);
    // Only rows without padding can skip the encoder: for 1920 pixels of BGR0, a stride of 7680
    // qualifies, while 7744 goes through the encoder.
    if (m_videoEncoder->codec_id == AV_CODEC_ID_RAWVIDEO && m_converter->LastShared() &&
        picture->linesize[0] == av_image_get_linesize(m_videoEncoder->pix_fmt, picture->width, 0)) {
        writeSharedPlane(*picture, durationMs);
        ++m_videoFramesWritten;
        return true;
    }
    // Kept by pts because the encoder may return packets later and in another order;
    // drainVideoPackets looks them up.
    m_pendingVideoDurations.emplace_back(pts, durationMs);
    // The oldest entry is discarded at the limit, so durations that no packet claims cannot pile
    // up.
    if (m_pendingVideoDurations.size() > MAX_PENDING_VIDEO_DURATIONS) {
        m_pendingVideoDurations.pop_front();
    }
    // The encoder is drained after each send, so it should have room for the next frame; EAGAIN is
    // treated as a failure like any other error.
    const int sent = avcodec_send_frame(m_videoEncoder.get(), picture);
    if (sent < 0) {
        throw CommandFailure("the video encoder failed: " + FfmpegErrorText(sent));
    }
    drainVideoPackets();
    ++m_videoFramesWritten;
    return true;
}

void MatroskaWriter::drainVideoPackets()
{
    for (;;) {
        const int received = avcodec_receive_packet(m_videoEncoder.get(), m_packet.get());
        // EAGAIN means the encoder wants more input and EOF that it is fully flushed; both end the
        // drain normally.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        if (received < 0) {
            throw CommandFailure("the video encoder failed: " + FfmpegErrorText(received));
        }
        // This FFmpeg's encoders leave a video packet's duration unset; without it the file and the
        // written length end where the last frame starts instead of where it ends.
        const auto pending = std::find_if(m_pendingVideoDurations.begin(), m_pendingVideoDurations.end(),
                                          [&](const auto& entry) { return entry.first == m_packet->pts; });
        if (pending != m_pendingVideoDurations.end()) {
            // A duration set by the encoder takes precedence; the matching entry is removed either
            // way.
            if (m_packet->duration <= 0) {
                m_packet->duration = pending->second;
            }
            m_pendingVideoDurations.erase(pending);
        }
        writePacket(m_packet.get(), m_videoEncoder->time_base, m_videoStream);
    }
}

// rawvideo's encoder would copy the plane into a packet of rows without padding: a shared plane whose
// rows have none is that packet already, and the packet holds the captured frame until it is written.
void MatroskaWriter::writeSharedPlane(const AVFrame& picture, std::int64_t durationMs)
{
    av_packet_unref(m_packet.get());
    // The packet takes its own reference, because the muxer may hold it for interleaving after the
    // converter has moved on to the next frame.
    m_packet->buf = av_buffer_ref(picture.buf[0]);
    if (m_packet->buf == nullptr) {
        throw CommandFailure("out of memory for a video packet");
    }
    m_packet->data = picture.data[0];
    m_packet->size = picture.linesize[0] * picture.height;
    m_packet->pts = picture.pts;
    m_packet->dts = picture.pts;
    m_packet->duration = durationMs;
    // Each raw picture stands alone, so it is marked as a key frame.
    m_packet->flags |= AV_PKT_FLAG_KEY;
    writePacket(m_packet.get(), m_videoEncoder->time_base, m_videoStream);
    av_packet_unref(m_packet.get());
}

// Stops the recording while there is still room to close the file, by throwing OutOfRoom before
// the packet is written. With 8294400 bytes as the largest packet and 10000 packets written, it
// needs 2097152 + 16588800 + 480048 + 1048576 = 20214576 bytes.
void MatroskaWriter::ensureRoom(std::int64_t packetBytes)
{
    m_largestPacket = std::max(m_largestPacket, packetBytes);
    if (m_finished) {
        // What the encoder still holds and the end of the file are what the room was kept for.
        return;
    }
    const std::int64_t needed =
        CLUSTER_BYTES + 2 * m_largestPacket + INDEX_BYTES_PER_PACKET * (m_packetsWritten + 1) + CLOSING_BYTES;
    if (FreeBytes(m_path) < needed) {
        throw OutOfRoom(std::strerror(ENOSPC));
    }
    const std::int64_t limit = FileSizeLimit();
    // The limit covers the whole file, so the bytes already written are subtracted; free disk
    // space reflects them by itself.
    if (limit != INT64_MAX && limit - avio_tell(m_format->pb) < needed) {
        throw OutOfRoom(std::string(std::strerror(EFBIG)) + ": the file size limit (ulimit -f) is reached");
    }
}

void MatroskaWriter::writePacket(AVPacket* packet, AVRational from, AVStream* stream)
{
    ensureRoom(packet->size);
    packet->stream_index = stream->index;
    av_packet_rescale_ts(packet, from, stream->time_base);
    // Worked out before the write, which takes over the packet and blanks its fields.
    const std::int64_t endUs = av_rescale_q(packet->pts + std::max<std::int64_t>(0, packet->duration),
                                            stream->time_base, MICROSECONDS);
    const int written = av_interleaved_write_frame(m_format.get(), packet);
    if (written < 0) {
        throw CommandFailure("writing " + m_path + " failed: " + FfmpegErrorText(written));
    }
    ++m_packetsWritten;
    // Packets of two tracks need not end in order, so only a later end moves the written length.
    m_writtenEndUs = std::max(m_writtenEndUs, endUs);
}

bool MatroskaWriter::WriteAudio(const Pellix::Proc::IDataAudio& buffer)
{
    if (!m_audio || m_finished) {
        return reject("the recording has no audio track");
    }
    const Pellix::Conf::SampleInfo info = buffer.GetSampleInfo();
    // Samples are stored as they come, without conversion, so format, rate and channel count must
    // all equal the track's.
    if (info.format != Pellix::Conf::SAMPLE_FMT_S16 || info.sampleRate != m_audio->sampleRate ||
        info.channels != m_audio->channels) {
        return reject("audio of " + std::to_string(info.sampleRate) + " Hz, " + std::to_string(info.channels) +
                      " channels, sample format " + std::to_string(info.format) + " does not fit the track (" +
                      std::to_string(m_audio->sampleRate) + " Hz, " + std::to_string(m_audio->channels) +
                      " channels, 16-bit)");
    }
    const std::size_t frameBytes = static_cast<std::size_t>(2 * info.channels);
    const std::size_t size = buffer.GetSize();
    // For stereo, 4096 bytes are 1024 sample frames, while 4098 bytes are refused. The upper limit
    // is there because av_new_packet takes an int.
    if (size == 0 || size % frameBytes != 0 || buffer.GetData() == nullptr ||
        size > static_cast<std::size_t>(INT32_MAX)) {
        return reject("an audio buffer of " + std::to_string(size) + " bytes is not whole sample frames");
    }
    const std::int64_t stamp = buffer.GetTimestamp();
    if (stamp == Pellix::Proc::NO_TIMESTAMP) {
        return reject("the audio buffer has no time stamp");
    }
    const std::int64_t samples = static_cast<std::int64_t>(size / frameBytes);
    // Audio is timed in samples: 500000 us after the origin at 48000 Hz is sample 24000.
    std::int64_t pts = av_rescale(std::max<std::int64_t>(0, stamp - m_originUs), info.sampleRate, 1000000);
    // Stamps are rounded to microseconds: a buffer that starts within 2 ms of where the previous one
    // ended continues it exactly, and one that would overlap it is moved behind it. Larger gaps stay.
    const std::int64_t tolerance = info.sampleRate / 500;
    // At 48000 Hz the tolerance is 96 samples. If the last buffer ended at 1024, starts of 900 and
    // 1100 both become 1024, while 1200 stays and leaves a gap of 176 samples.
    if (m_audioStarted && pts <= m_nextAudioSample + tolerance) {
        pts = m_nextAudioSample;
    }
    m_audioStarted = true;
    m_nextAudioSample = pts + samples;

    // Gives the packet its own memory with the padding FFmpeg expects, so the captured buffer is
    // not needed once the samples are copied.
    const int allocated = av_new_packet(m_packet.get(), static_cast<int>(size));
    if (allocated < 0) {
        throw CommandFailure("out of memory for an audio packet");
    }
    std::memcpy(m_packet->data, buffer.GetData(), size);
    m_packet->pts = pts;
    m_packet->dts = pts;
    m_packet->duration = samples;
    writePacket(m_packet.get(), AVRational{1, info.sampleRate}, m_audioStream);
    av_packet_unref(m_packet.get());
    ++m_audioBuffersWritten;
    return true;
}

void MatroskaWriter::Finish()
{
    if (m_finished) {
        return;
    }
    // Set before draining, so ensureRoom lets the last packets use the reserved space. It also
    // makes a second call return at once, even after a failure.
    m_finished = true;
    if (m_videoEncoder) {
        // A null frame tells the encoder to give out what it still holds; EOF means it was flushed
        // already.
        const int flushed = avcodec_send_frame(m_videoEncoder.get(), nullptr);
        if (flushed < 0 && flushed != AVERROR_EOF) {
            throw CommandFailure("the video encoder failed: " + FfmpegErrorText(flushed));
        }
        drainVideoPackets();
    }
    // Writes the packets still held for interleaving and then the index, so it must follow the
    // last drained packet.
    const int trailer = av_write_trailer(m_format.get());
    if (trailer < 0) {
        throw CommandFailure("cannot finish " + m_path + ": " + FfmpegErrorText(trailer));
    }
    // Closed here rather than in the deleter, which cannot report an error from the last flush.
    const int closed = avio_closep(&m_format->pb);
    if (closed < 0) {
        throw CommandFailure("cannot close " + m_path + ": " + FfmpegErrorText(closed));
    }
}

} // namespace KorosCapture
