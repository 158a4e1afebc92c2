#include "CaptureAVF/CaptureStreams/Implementation/AudioDataOutputSampleBufferDelegate.h"

#include "CaptureAVF/CaptureStreams/Implementation/Microseconds.h"

#include <Proc/DataAudioFF.h>
#include <Proc/Timestamp.h>

#include <Platform/CoreFoundation/CFBase.h>
#include <Platform/CoreMedia/CMFormatDescription.h>
#include <Platform/CoreMedia/CMSampleBuffer.h>

#include <algorithm>
#include <cmath>

namespace Koros::AVF {

namespace {

// The block buffer the platform retained for the buffer list's data.
class RetainedBlockBuffer {
public:
    RetainedBlockBuffer() = default;
    ~RetainedBlockBuffer()
    {
        if (m_buffer != nullptr) {
            CFRelease(m_buffer);
        }
    }
    RetainedBlockBuffer(const RetainedBlockBuffer&) = delete;
    RetainedBlockBuffer& operator=(const RetainedBlockBuffer&) = delete;

    CMBlockBufferRef* out() noexcept { return &m_buffer; }

private:
    CMBlockBufferRef m_buffer = nullptr;
};

// A sample buffer without a valid duration counts what its samples last at the buffer's own rate, or
// else the setting's: counting nothing would let a source that never stamps durations make the
// gathered bytes grow without end. Nothing is counted when neither rate is known. A negative duration
// counts the same way: subtracted, it would hold back every later hand-over (for good, if infinite).
double DurationInSeconds(CMSampleBufferRef sampleBuffer, const Conf::IFormatCodecAudio& format)
{
    const double seconds = CMTimeGetSeconds(CMSampleBufferGetDuration(sampleBuffer));
    if (seconds >= 0) {
        return seconds;
    }
    double rate = 0;
    if (const AudioStreamBasicDescription* stream =
            CMAudioFormatDescriptionGetStreamBasicDescription(CMSampleBufferGetFormatDescription(sampleBuffer))) {
        rate = stream->mSampleRate;
    }
    if (!(rate > 0)) {
        rate = format.GetSampleInfo().sampleRate;
    }
    const auto samples = static_cast<double>(CMSampleBufferGetNumSamples(sampleBuffer));
    return rate > 0 && samples > 0 ? samples / rate : 0.0;
}

} // namespace

AudioDataOutputSampleBufferDelegate* AudioDataOutputSampleBufferDelegate::alloc()
{
    return new AudioDataOutputSampleBufferDelegate();
}

AudioDataOutputSampleBufferDelegate* AudioDataOutputSampleBufferDelegate::initWithStorage(
    const SP<IStreamSplitter<Proc::IStreamAudio>>* storage, const SP<Conf::IFormatCodecAudio>* format)
{
    m_storage = *storage;
    m_format = *format;
    m_duration = 0;
    return this;
}

void AudioDataOutputSampleBufferDelegate::captureOutputDidOutputSampleBuffer(AVCaptureOutput* /*output*/,
                                                                             CMSampleBufferRef sampleBuffer,
                                                                             AVCaptureConnection* /*connection*/)
{
    const double seconds = DurationInSeconds(sampleBuffer, *m_format);
    const double counted = static_cast<double>(m_duration) + seconds * 1000000.0;
    m_duration = TruncateToInt64(counted);

    // Room for exactly one buffer: audio in more buffers (non-interleaved) is refused by the platform
    // and leaves the list empty.
    AudioBufferList bufferList{};
    RetainedBlockBuffer blockBuffer;
    CMSampleBufferGetAudioBufferListWithRetainedBlockBuffer(sampleBuffer, nullptr, &bufferList, sizeof(bufferList),
                                                            kCFAllocatorDefault, kCFAllocatorDefault,
                                                            kCMSampleBufferFlag_AudioBufferList_Assure16ByteAlignment,
                                                            blockBuffer.out());

    const UInt32 bufferCount = std::min<UInt32>(bufferList.mNumberBuffers, 1);
    for (UInt32 index = 0; index < bufferCount; ++index) {
        const AudioBuffer& buffer = bufferList.mBuffers[index];
        const char* const bytes = static_cast<const char*>(buffer.mData);
        const std::size_t size = bytes != nullptr ? buffer.mDataByteSize : 0;
        const bool first = m_data.empty();
        if (first) {
            const double presentation = CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(sampleBuffer));
            m_timestamp = SecondsToMicroseconds(presentation).value_or(Proc::NO_TIMESTAMP);
        }
        if (first && m_duration >= HAND_OVER_THRESHOLD) {
            // A buffer that fills a hand-over alone goes out from the platform's bytes: one copy, not two.
            // If the host throws, the bytes stay gathered, as if they had been copied first, so the
            // next sample buffer hands them over again with its own; the exception still leaves.
            try {
                handOver(bytes, size);
            } catch (...) {
                m_data.assign(bytes, bytes + size);
                throw;
            }
            continue;
        }
        if (size > 0) {
            m_data.insert(m_data.end(), bytes, bytes + size);
        }
        if (m_duration >= HAND_OVER_THRESHOLD) {
            handOver(m_data.data(), m_data.size());
        }
    }
}

void AudioDataOutputSampleBufferDelegate::handOver(const char* bytes, std::size_t size)
{
    SP<Proc::IDataAudio> audio = Proc::DataAudioFF::CreateByBuffer(m_format->GetSampleInfo(), bytes, size);
    audio->SetTimestamp(m_timestamp);
    m_storage->SetFrame(audio);
    m_duration = 0;
    // clear() keeps the capacity, so steady-state gathering does not allocate.
    m_data.clear();
}

} // namespace Koros::AVF
