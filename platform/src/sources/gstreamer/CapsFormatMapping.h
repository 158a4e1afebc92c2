#pragma once

#include "DeviceFormat.h"
#include "Platform/CoreMedia/CMTime.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace KorosPlatform {

// A device's own sample rate and channel count, 0 where unknown.
struct NativeAudioFormat {
    std::int32_t rate = 0;
    std::int32_t channels = 0;
};

// Device caps to published formats and back to the fixed caps that capture one of them.
//
// Video: every video/x-raw or image/jpeg structure gives one format per size it names (a width
// or height range gives the common sizes inside it, the largest up to 1920x1080 first, or its
// largest size when none fits). Its framerate gives one AVFrameRateRange per fraction, list entry
// or range, with exact durations (30000/1001 stays 1001/30000 s); ranges are clamped to 1..240
// frames per second and followed by one range for each common rate strictly inside; a rate of
// 0 (variable) is left out. A fixed pixel-aspect-ratio becomes the pixel-aspect extension.
// Audio: every audio/x-raw structure gives one format per rate and channel count it names
// (ranges give the device's own rate and channel count, then 48000, 44100, 16000 Hz and 2, 1
// channels where inside), described as the interleaved 16-bit linear PCM the capture delivers;
// repeated rate and channel pairs are left out. A count of 3 to 8 channels, which has no layout the
// plug-in maps except 4, is also offered as stereo and mono, which audioconvert downmixes to; those
// come first, so a host that takes the first setting gets one it can use.
class CapsFormatMapping {
public:
    using NativeAudio = NativeAudioFormat;
    // From a device's properties: PipeWire's audio.rate and audio.channels.
    static NativeAudio nativeAudioOf(const GstStructure* properties);

    static constexpr std::int32_t MinFramesPerSecond = 1;
    static constexpr std::int32_t MaxFramesPerSecond = 240;
    static constexpr std::int32_t MaxDimension = 16384;

    // In caps order; video and audio say which media are wanted.
    static std::vector<DeviceFormat> formatsOf(const GstCaps* caps, bool video, bool audio,
                                               NativeAudio native = {});

    // One fixed structure that captures the format: for video at frameDuration (an invalid
    // duration leaves the rate to the device), for audio at the rate and channel count asked of the
    // device, with the default positions of that many channels when the device gives none (without
    // positions audioconvert refuses more than two channels).
    static GstHandle<GstCaps> captureCaps(const DeviceFormat& format, CMTime frameDuration);

    // What the capture delivers for an audio format: interleaved S16LE at its published rate and
    // channels.
    static GstHandle<GstCaps> deliveredAudioCaps(const DeviceFormat& format);

    // Candidate sizes for width/height ranges, most common first.
    static const std::vector<std::pair<std::int32_t, std::int32_t>>& commonSizes();
    // Rates published inside a frame-rate range, as numerator and denominator, ascending.
    static const std::vector<std::pair<std::int32_t, std::int32_t>>& commonFrameRates();
    static const std::vector<std::int32_t>& commonSampleRates();
    static const std::vector<std::int32_t>& commonChannelCounts();
};

} // namespace KorosPlatform
