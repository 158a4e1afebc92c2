#pragma once

#include "base/FrameRateText.h"

#include <Interfaces/ICaptureSettings.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace KorosCapture {

// One capture setting of a device as the back end reports it. `index` is its position in the device's
// list of all settings, the number users pass as DEVICE:INDEX.
struct SettingDescription {
    std::size_t index = 0;
    std::string name;
    int captureType = 0;
    // Video: the frame rates, ascending, and the frame size; audio: the sample format.
    std::vector<FrameRate> frameRates;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    // From the channel layout; 0 when the back end reports none it maps.
    int channels = 0;
    // With channels 0: the count the setting's display name gives ("6 channels"), else 0.
    int channelsWithoutLayout = 0;
    Pellix::SP<Koros::ICaptureSettings> settings;

    bool IsVideo() const noexcept;
    bool IsAudio() const noexcept;
};

// The channel count a display name such as "Linear PCM, 16-bit signed integer, 6 channels, 48000 Hz"
// gives, or 0.
int ChannelCountInName(std::string_view name) noexcept;

} // namespace KorosCapture
