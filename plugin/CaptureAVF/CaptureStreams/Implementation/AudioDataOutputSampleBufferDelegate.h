#pragma once

#include <Conf/IFormatCodecAudio.h>
#include <Interfaces/IStreamSplitter.h>
#include <Proc/IStreamAudio.h>

#include <Platform/AVFoundation/AVCaptureAudioDataOutputSampleBufferDelegate.h>

#include <cstdint>
#include <vector>

namespace Koros::AVF {

// Gathers the audio bytes of consecutive sample buffers until at least 10 ms have arrived and hands
// them to the audio splitter as one host audio buffer, stamped with the presentation time of its first
// bytes. A platform object: made with alloc/init, owned through retain/release (the capture output and
// the platform output each hold a reference). Holds a handle to the splitter and to the description.
class AudioDataOutputSampleBufferDelegate : public AVCaptureAudioDataOutputSampleBufferDelegate {
public:
    static constexpr std::int64_t HAND_OVER_THRESHOLD = 10000; // microseconds

    static AudioDataOutputSampleBufferDelegate* alloc();
    AudioDataOutputSampleBufferDelegate* initWithStorage(const SP<IStreamSplitter<Proc::IStreamAudio>>* storage,
                                                         const SP<Conf::IFormatCodecAudio>* format);

    // Runs on the audio capture queue, one sample buffer at a time. A buffer without a valid duration, or
    // with a negative one, counts what its samples last; one without a valid presentation time stamps its
    // bytes Proc::NO_TIMESTAMP.
    void captureOutputDidOutputSampleBuffer(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                                            AVCaptureConnection* connection) override;

private:
    AudioDataOutputSampleBufferDelegate() = default;
    ~AudioDataOutputSampleBufferDelegate() override = default;

    void handOver(const char* bytes, std::size_t size);

    SP<IStreamSplitter<Proc::IStreamAudio>> m_storage;
    SP<Conf::IFormatCodecAudio> m_format;
    std::int64_t m_timestamp = 0;
    std::int64_t m_duration = 0;
    std::vector<char> m_data;
};

} // namespace Koros::AVF
