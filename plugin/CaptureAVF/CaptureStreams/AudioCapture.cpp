/*
 * Connects a platform audio output to a splitter through a delegate called on a dedicated serial
 * queue.
 */
#include "CaptureAVF/CaptureStreams/AudioCapture.h"

#include "CaptureAVF/CaptureStreams/Implementation/SerialCaptureQueue.h"

namespace Koros::AVF {

AudioCapture::AudioCapture(const SP<IStreamSplitter<Proc::IStreamAudio>>& storage,
                           const SP<Conf::IFormatCodecAudio>& format)
    : m_output(AVCaptureAudioDataOutput::alloc()->init())
    , m_delegate(AudioDataOutputSampleBufferDelegate::alloc()->initWithStorage(&storage, &format))
{
    // Done before the delegate is attached, so the splitter has its description before a frame can
    // arrive.
    storage->SetFormatCodec(format);
    const SerialCaptureQueue queue(".audio.queue");
    m_output.get()->setSampleBufferDelegate(m_delegate.get(), queue.get());
}

AudioCapture::operator AVCaptureOutput*() const
{
    return m_output.get();
}

} // namespace Koros::AVF
