#pragma once

#include "base/CommandFailure.h"
#include "base/FrameRateText.h"
#include "recording/FfmpegHandles.h"
#include "recording/FrameConverter.h"
#include "recording/VideoEncoding.h"

#include <Proc/IDataAudio.h>
#include <Proc/IDataVideo.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace KorosCapture {

struct VideoTrackSpec {
    int width = 0;
    int height = 0;
    FrameRate frameRate{30};
    VideoCodec codec = DEFAULT_VIDEO_CODEC;
};

struct AudioTrackSpec {
    int sampleRate = 0;
    int channels = 0;
};

// The names of the devices the tracks come from; empty for none.
struct TrackNames {
    std::string video;
    std::string audio;
};

// Writes one Matroska file with at most one video track (frames in PixFmt 30, encoded as asked) and one
// audio track (interleaved signed 16-bit PCM). Time stamps are the captured ones, in microseconds of the
// capture clock, counted from the origin. Both tracks are default tracks named after their devices; the
// file's title names the devices and its date is the wall-clock time the writer was made. A video track
// encoded as YUV is tagged with the colours the conversion from the captured BGRA gives it. Used by one
// thread at a time. Failures to write raise CommandFailure; media that does not fit the tracks is refused
// with a reason instead.
//
// Clusters are closed at least every second and handed to the kernel at once, so a killed process
// leaves a file that plays up to its last second or so. Before each packet the writer makes sure that
// the file system (and the process's file size limit) leave room for the packet, the cluster it is
// gathering and the index: when they do not, it raises OutOfRoom and the file can still be finished.
class MatroskaWriter {
public:
    // The room for the next packet and the end of the file is running out; nothing was written for it.
    struct OutOfRoom : CommandFailure {
        using CommandFailure::CommandFailure;
    };

    MatroskaWriter(const std::string& path, const std::optional<VideoTrackSpec>& video,
                   const std::optional<AudioTrackSpec>& audio, const TrackNames& names = {});
    // Closes the file; without Finish it lacks its last packets and its index.
    ~MatroskaWriter();

    MatroskaWriter(const MatroskaWriter&) = delete;
    MatroskaWriter& operator=(const MatroskaWriter&) = delete;

    // The capture clock's reading that becomes time 0 of the file; set before the first media.
    void SetOriginUs(std::int64_t originUs) noexcept { m_originUs = originUs; }

    bool WriteVideo(const Pellix::Proc::IDataVideo& frame);
    bool WriteAudio(const Pellix::Proc::IDataAudio& buffer);
    // Drains the encoder and writes the trailer. Once only; later calls do nothing.
    void Finish();

    // The encoding of the video track (VideoCodec::Automatic resolved), when there is one.
    const VideoEncoding& VideoEncodingUsed() const noexcept { return m_videoEncoding; }
    const std::string& LastRejection() const noexcept { return m_lastRejection; }
    std::int64_t VideoFramesWritten() const noexcept { return m_videoFramesWritten; }
    std::int64_t AudioBuffersWritten() const noexcept { return m_audioBuffersWritten; }
    // Frames whose time stamp did not come after the previous one and that were moved 1 ms later.
    std::int64_t VideoFramesRetimed() const noexcept { return m_videoFramesRetimed; }
    // The end of the last packet handed to the file, in microseconds of the file's time.
    std::int64_t WrittenMicroseconds() const noexcept { return m_writtenEndUs; }

private:
    // More frames than any encoder's delay: an entry left behind (an encoder that set the duration itself
    // and changed the stamp) cannot make the list grow.
    static constexpr std::size_t MAX_PENDING_VIDEO_DURATIONS = 256;

    struct FormatContextCloser {
        void operator()(AVFormatContext* context) const noexcept;
    };

    void openVideo(const VideoTrackSpec& track);
    void openAudio(const AudioTrackSpec& track);
    void drainVideoPackets();
    void writeSharedPlane(const AVFrame& picture, std::int64_t durationMs);
    void writePacket(AVPacket* packet, AVRational from, AVStream* stream);
    void ensureRoom(std::int64_t packetBytes);
    bool reject(std::string reason);

    std::string m_path;
    std::int64_t m_originUs = 0;
    std::unique_ptr<AVFormatContext, FormatContextCloser> m_format;
    VideoEncoding m_videoEncoding{VideoCodec::Automatic, "", ""};
    CodecContextHandle m_videoEncoder;
    AVStream* m_videoStream = nullptr;
    std::unique_ptr<FrameConverter> m_converter;
    std::optional<AudioTrackSpec> m_audio;
    AVStream* m_audioStream = nullptr;
    PacketHandle m_packet;
    std::int64_t m_lastVideoPts = -1;
    // (pts, duration) in the encoder's milliseconds, for the frames it has not yet returned as packets.
    std::deque<std::pair<std::int64_t, std::int64_t>> m_pendingVideoDurations;
    std::int64_t m_nextAudioSample = 0;
    bool m_audioStarted = false;
    bool m_finished = false;
    std::int64_t m_videoFramesWritten = 0;
    std::int64_t m_audioBuffersWritten = 0;
    std::int64_t m_videoFramesRetimed = 0;
    std::int64_t m_packetsWritten = 0;
    std::int64_t m_largestPacket = 0;
    std::int64_t m_writtenEndUs = 0;
    std::string m_lastRejection;
};

} // namespace KorosCapture
