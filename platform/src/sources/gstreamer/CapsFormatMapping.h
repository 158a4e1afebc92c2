#pragma once

#include "DeviceFormat.h"
#include "Platform/CoreMedia/CMTime.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace KorosPlatform {

// Device caps to published formats and back to the fixed caps that capture one of them.
//
// Video: every video/x-raw or image/jpeg structure gives one format per size it names (a width
// or height range gives the common sizes inside it, the largest up to 1920x1080 first, or its
// largest size when none fits). Its framerate gives one AVFrameRateRange per fraction, list entry
// or range, with exact durations (30000/1001 stays 1001/30000 s); ranges are clamped to 1..240
// frames per second and followed by one range for each common rate strictly inside; a rate of
// 0 (variable) is left out. A fixed pixel-aspect-ratio becomes the pixel-aspect extension.
// Audio: every audio/x-raw structure gives one format per rate and channel count it names
// (ranges give 48000, 44100, 16000 Hz and 2, 1 channels where inside), described as the
// interleaved 16-bit linear PCM the capture delivers; repeated rate and channel pairs are left out.
class CapsFormatMapping {
public:
    static constexpr std::int32_t MinFramesPerSecond = 1;
    static constexpr std::int32_t MaxFramesPerSecond = 240;
    static constexpr std::int32_t MaxDimension = 16384;

    // In caps order; video and audio say which media are wanted.
    static std::vector<DeviceFormat> formatsOf(const GstCaps* caps, bool video, bool audio);

    // One fixed structure that captures the format: for video at frameDuration (an invalid
    // duration leaves the rate to the device), for audio at the format's rate and channels.
    static GstHandle<GstCaps> captureCaps(const DeviceFormat& format, CMTime frameDuration);

    // What the capture delivers for an audio format: interleaved S16LE at its rate and channels.
    static GstHandle<GstCaps> deliveredAudioCaps(const DeviceFormat& format);

    // Candidate sizes for width/height ranges, most common first.
    static const std::vector<std::pair<std::int32_t, std::int32_t>>& commonSizes();
    // Rates published inside a frame-rate range, as numerator and denominator, ascending.
    static const std::vector<std::pair<std::int32_t, std::int32_t>>& commonFrameRates();
    static const std::vector<std::int32_t>& commonSampleRates();
    static const std::vector<std::int32_t>& commonChannelCounts();
};

} // namespace KorosPlatform
