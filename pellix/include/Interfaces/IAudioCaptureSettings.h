/*
 * Extends a capture setting with its audio format-and-codec description, handed out through a
 * counted handle.
 */
#pragma once

#include <Conf/IFormatCodecAudio.h>
#include <Interfaces/ICaptureSettings.h>
#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

namespace Koros {

class PELLIX_API IAudioCaptureSettings : public ICaptureSettings {
public:
    virtual SP<Conf::IFormatCodecAudio> GetFormatCodec() const = 0;
};

} // namespace Koros
