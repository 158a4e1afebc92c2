#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KorosPlatform::Replay {

// What a recording's file holds, as its header says.
struct RecordedStreams {
    bool hasVideo = false;
    int width = 0;
    int height = 0;
    bool hasAudio = false;
    int sampleRate = 0;
    int channels = 0;
};

// Reads the streams of a recording's file; raises ReplayError when it cannot be opened or read.
RecordedStreams ProbeRecording(const std::string& path);

// Decodes one stream of a recording's file from its beginning, or for video from a key frame: video as
// BGRA frames, audio as interleaved signed 16-bit samples. One thread at a time.
class RecordedMediaReader {
public:
    enum class Media { Video, Audio };

    // Raises ReplayError when the file or its stream cannot be opened.
    RecordedMediaReader(const std::string& path, Media media);
    ~RecordedMediaReader();
    RecordedMediaReader(const RecordedMediaReader&) = delete;
    RecordedMediaReader& operator=(const RecordedMediaReader&) = delete;

    // Video. Decodes the next frame and keeps it, unconverted, until the next call; false at the end of
    // the stream or where the file is damaged or cut (logged once).
    bool decodeFrame();
    // The kept frame's size and its place in the file in microseconds (null when it has none).
    int frameWidth() const;
    int frameHeight() const;
    std::optional<std::int64_t> frameTimeUs() const;
    // Where the stream's first frame lies in the file, in microseconds; null when the file does not say.
    std::optional<std::int64_t> firstFrameTimeUs() const;
    // Moves to the key frame at or before `timeUs` in the file: the next decodeFrame decodes it. False when
    // the file cannot seek; the reader is then to be opened again.
    bool seekToKeyFrame(std::int64_t timeUs);
    // The kept frame in `bgra`, rows of width x 4 bytes without padding: as decoded at the file's size;
    // at any other scaled by swscale's bicubic filter, bit-exact, as ffmpeg's
    // `-vf scale=W:H:flags=bicubic+accurate_rnd+bitexact` scales it to bgra. False, with the reason in
    // `why`, when it cannot be converted.
    bool picture(std::vector<std::uint8_t>& bgra, int width, int height, std::string& why);

    // Appends the next decoded samples; false at the end, as for frames.
    bool nextSamples(std::vector<std::uint8_t>& interleaved);

private:
    struct Decoder;
    std::unique_ptr<Decoder> m_decoder;
};

} // namespace KorosPlatform::Replay
