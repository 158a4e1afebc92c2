#pragma once

#include "CaptureAVF/CaptureStreams/Implementation/AudioDataOutputSampleBufferDelegate.h"
#include "CaptureAVF/objc_scoped_ptr.h"

#include <Conf/IFormatCodecAudio.h>
#include <Interfaces/IStreamSplitter.h>
#include <Proc/IStreamAudio.h>

#include <Platform/AVFoundation/AVCaptureAudioDataOutput.h>

namespace Koros::AVF {

// The audio half of a running session's data path: a platform audio data output whose delegate feeds
// the audio splitter on a serial queue of its own. Owned by the session; owns one reference to the
// platform output and one to the delegate (the output keeps the delegate and the queue alive itself).
class AudioCapture {
public:
    // Gives the splitter the description; raises whatever the platform or the host raises.
    AudioCapture(const SP<IStreamSplitter<Proc::IStreamAudio>>& storage, const SP<Conf::IFormatCodecAudio>& format);
    // Releases the delegate, then the output; the output is not detached from its delegate.
    ~AudioCapture() = default;

    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Borrowed: valid while this object lives.
    operator AVCaptureOutput*() const;

private:
    objc_scoped_ptr<AVCaptureAudioDataOutput> m_output;
    objc_scoped_ptr<AudioDataOutputSampleBufferDelegate> m_delegate;
};

} // namespace Koros::AVF
