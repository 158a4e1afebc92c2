#pragma once

#include <cstdint>
#include <memory>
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

// Decodes one stream of a recording's file from its beginning: video as BGRA frames, audio as
// interleaved signed 16-bit samples. One thread at a time.
class RecordedMediaReader {
public:
    enum class Media { Video, Audio };

    // Raises ReplayError when the file or its stream cannot be opened.
    RecordedMediaReader(const std::string& path, Media media);
    ~RecordedMediaReader();
    RecordedMediaReader(const RecordedMediaReader&) = delete;
    RecordedMediaReader& operator=(const RecordedMediaReader&) = delete;

    // The next frame, rows of width x 4 bytes without padding; false at the end of the stream or where
    // the file is damaged or cut (logged once).
    bool nextFrame(std::vector<std::uint8_t>& bgra);
    // Appends the next decoded samples; false at the end, as for frames.
    bool nextSamples(std::vector<std::uint8_t>& interleaved);

private:
    struct Decoder;
    std::unique_ptr<Decoder> m_decoder;
};

} // namespace KorosPlatform::Replay
