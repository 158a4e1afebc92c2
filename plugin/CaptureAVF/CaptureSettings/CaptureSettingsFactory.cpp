/*
 * Builds the settings list of a device from its platform formats. Create sorts the formats by
 * media type into video and audio settings, passes the video ones through RemoveDuplicates, and
 * returns video followed by audio. RemoveDuplicates reads the sort keys of each setting once,
 * orders the entries from largest to smallest, and skips an entry whose frame info equals that of
 * the last one kept.
 */
#include "CaptureAVF/CaptureSettings/CaptureSettingsFactory.h"

#include "CaptureAVF/CaptureSettings/AudioCaptureSettings.h"
#include "CaptureAVF/CaptureSettings/VideoCaptureSettings.h"

#include <Conf/FrameInfo.h>
#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/IAudioCaptureSettings.h>

#include <Platform/AVFoundation/AVCaptureDeviceFormat.h>
#include <Platform/CoreMedia/CMFormatDescription.h>

#include <glog/logging.h>

#include <boost/rational.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace Koros::AVF {

namespace {

// The sort keys of one video setting, read once so the ordering stays consistent during the sort.
struct VideoSortEntry {
    std::uint32_t width;
    std::uint32_t height;
    std::optional<boost::rational<long long>> highestRate;
    Conf::FrameInfo frameInfo;
    SP<IVideoCaptureSettings> settings;
};

VideoSortEntry MakeSortEntry(const SP<IVideoCaptureSettings>& settings)
{
    const SP<Conf::IFormatCodecVideo> codec = settings->GetFormatCodec();
    const Core::Property& property = codec->GetProperty();
    const std::vector<boost::rational<long long>> rates = settings->GetSupportedFrameRates();
    VideoSortEntry entry{static_cast<std::uint32_t>(property[Conf::IFormatCodecVideo::TAG_WIDTH].GetInt64()),
                         static_cast<std::uint32_t>(property[Conf::IFormatCodecVideo::TAG_HEIGHT].GetInt64()),
                         std::nullopt, codec->GetFrameInfo(), settings};
    // The last rate in the list is taken as the highest. An empty list leaves the key unset, which
    // ComesBefore ranks below any rate.
    if (!rates.empty()) {
        entry.highestRate = rates.back();
    }
    return entry;
}

// Descending by width, height, then highest rate; no rate at all ranks lowest.
bool ComesBefore(const VideoSortEntry& a, const VideoSortEntry& b)
{
    if (a.width != b.width) {
        return a.width > b.width;
    }
    if (a.height != b.height) {
        return a.height > b.height;
    }
    // Two entries without a rate compare false both ways, so they count as equal, as std::sort
    // requires of a strict weak ordering.
    if (!a.highestRate || !b.highestRate) {
        return a.highestRate.has_value() && !b.highestRate.has_value();
    }
    // Rationals compare exactly: 30/1 comes before 30000/1001, with no rounding.
    return *a.highestRate > *b.highestRate;
}

} // namespace

std::vector<SP<ICaptureSettings>> CaptureSettingsFactory::Create(NSArray* formats)
{
    std::vector<SP<IVideoCaptureSettings>> video;
    std::vector<SP<IAudioCaptureSettings>> audio;
    // A null array is treated like an empty one and gives an empty result.
    if (formats != nullptr) {
        for (AVCaptureDeviceFormat* format : formats->objectsOfType<AVCaptureDeviceFormat>()) {
            const CMMediaType mediaType = CMFormatDescriptionGetMediaType(format->formatDescription());
            if (mediaType == kCMMediaType_Audio) {
                audio.push_back(AudioCaptureSettings::Create(format));
            } else if (mediaType == kCMMediaType_Video) {
                video.push_back(VideoCaptureSettings::Create(format));
            } else {
                LOG(ERROR) << "Unsupported media type: " << static_cast<std::uint32_t>(mediaType);
            }
        }
    }
    // Only video is reordered and thinned out; audio settings keep the order of the platform
    // array.
    RemoveDuplicates(video);

    std::vector<SP<ICaptureSettings>> settings;
    settings.reserve(video.size() + audio.size());
    settings.insert(settings.end(), video.begin(), video.end());
    settings.insert(settings.end(), audio.begin(), audio.end());
    return settings;
}

void RemoveDuplicates(std::vector<SP<IVideoCaptureSettings>>& settings)
{
    std::vector<VideoSortEntry> entries;
    entries.reserve(settings.size());
    for (const SP<IVideoCaptureSettings>& setting : settings) {
        entries.push_back(MakeSortEntry(setting));
    }
    // Among neighbours with equal size and frame info, the one with the highest rate comes first
    // and is the one kept: of 60 and 30, 60 stays. The sort isn't stable, so entries with equal
    // keys may come out in either order.
    std::sort(entries.begin(), entries.end(), ComesBefore);

    std::vector<SP<IVideoCaptureSettings>> kept;
    kept.reserve(entries.size());
    // Points into entries, which is no longer changed after the sort, so the pointer stays valid
    // throughout the loop.
    const VideoSortEntry* lastKept = nullptr;
    for (const VideoSortEntry& entry : entries) {
        if (lastKept != nullptr && entry.frameInfo == lastKept->frameInfo) {
            continue;
        }
        kept.push_back(entry.settings);
        lastKept = &entry;
    }
    settings.swap(kept);
}

} // namespace Koros::AVF
