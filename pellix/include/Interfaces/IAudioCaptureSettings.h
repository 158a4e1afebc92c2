#pragma once

#include <Conf/IFormatCodecAudio.h>
#include <Interfaces/ICaptureSettings.h>
#include <Interfaces/Koros.h>

namespace Koros {

class IAudioCaptureSettings : public ICaptureSettings {
public:
    virtual SP<Conf::IFormatCodecAudio> GetFormatCodec() const = 0;
};

} // namespace Koros
