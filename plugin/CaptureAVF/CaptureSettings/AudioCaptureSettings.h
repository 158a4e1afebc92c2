#pragma once

#include "CaptureAVF/objc_scoped_ptr.h"

#include <Conf/IFormatCodecAudio.h>
#include <Interfaces/IAudioCaptureSettings.h>
#include <Pellix/RefCountImpl.h>

#include <Platform/AVFoundation/AVCaptureDeviceFormat.h>

#include <cstdint>
#include <string>

namespace Koros::AVF {

// One audio format of a capture device. Immutable after construction; owns one platform reference to
// the format and shares one codec description with everyone who asks for it.
class AudioCaptureSettings : public IAudioCaptureSettings {
public:
    static SP<AudioCaptureSettings> Create(AVCaptureDeviceFormat* format);

    explicit AudioCaptureSettings(AVCaptureDeviceFormat* format);
    ~AudioCaptureSettings() override;

    AudioCaptureSettings(const AudioCaptureSettings&) = delete;
    AudioCaptureSettings& operator=(const AudioCaptureSettings&) = delete;

    std::int32_t AddRef() const override;
    std::int32_t GetRefCount() const override;
    std::int32_t Release() const override;

    // Format name and channel layout name from the platform, computed on every call; "Unknown" when
    // neither the platform nor the description names the format.
    std::string GetDisplayName() const override;
    int GetSupportedCaptureType() const override;
    SP<Conf::IFormatCodecAudio> GetFormatCodec() const override;

    // Borrowed: valid while this object lives.
    operator AVCaptureDeviceFormat*() const;

private:
    Pellix::RefCountImpl m_refCount;
    objc_scoped_ptr<AVCaptureDeviceFormat> m_deviceFormat;
    SP<Conf::IFormatCodecAudio> m_formatCodec;
};

} // namespace Koros::AVF
