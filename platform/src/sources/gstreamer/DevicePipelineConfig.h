#pragma once

#include "GstDeviceRecord.h"
#include "Platform/CoreMedia/CMTime.h"

#include <memory>
#include <string>

namespace KorosPlatform {

// What one device pipeline captures: the device, its active formats and the frame duration.
struct DevicePipelineConfig {
    std::shared_ptr<GstDeviceRecord> record;
    std::string deviceID;
    // Borrowed from record (which the config keeps alive); null for a medium not captured.
    const DeviceFormat* videoFormat = nullptr;
    CMTime frameDuration = kCMTimeInvalid;
    const DeviceFormat* audioFormat = nullptr;
    // Delivered video pixel format (GStreamer name: "BGRA", "ARGB", "UYVY").
    const char* videoFormatName = "BGRA";

    bool capturesSameAs(const DevicePipelineConfig& other) const
    {
        const bool sameDuration = CMTIME_IS_VALID(frameDuration) == CMTIME_IS_VALID(other.frameDuration)
            && (!CMTIME_IS_VALID(frameDuration) || CMTimeCompare(frameDuration, other.frameDuration) == 0);
        return record == other.record && videoFormat == other.videoFormat && audioFormat == other.audioFormat
            && sameDuration && std::string(videoFormatName) == other.videoFormatName;
    }
};

} // namespace KorosPlatform
