/*
 * Tells video settings from audio ones by testing single bits of captureType, so other bits may be
 * set alongside.
 */
#include "backend/SettingDescription.h"

#include <Interfaces/CaptureType.h>

namespace KorosCapture {

bool SettingDescription::IsVideo() const noexcept
{
    return (captureType & Koros::CaptureType::CAPTURE_VIDEO) != 0;
}

bool SettingDescription::IsAudio() const noexcept
{
    return (captureType & Koros::CaptureType::CAPTURE_AUDIO) != 0;
}

} // namespace KorosCapture
