// The GStreamer caps -> formats mapping, fed device caps as text: any structure, field type and
// value the caps syntax allows (lists, ranges with steps, fractions of any sign, extreme integers).
// Every published format must be one the device can capture: its size (video) or rate and channel
// count (audio) allowed by one of the device's structures; its frame-rate ranges positive, ordered
// and, where they come from a range, clamped; the fixed caps that capture it, at either end of each
// range and at the device's own choice, allowed by the device too; a stereo or mono format may
// capture 3 to 8 channels (other than 4) to downmix. Audio formats are not repeated;
// asking for one medium gives exactly that medium's share of both; nothing stays alive.

#include "FuzzSupport.h"
#include "GstFuzzSupport.h"

#include "gstreamer/CapsFormatMapping.h"

#include <Platform/AVFoundation/AVFrameRateRange.h>
#include <Platform/AudioToolbox/CoreAudioTypes.h>
#include <Platform/CoreMedia/CMFormatDescription.h>
#include <Platform/Foundation/NSArray.h>
#include <Platform/Foundation/NSObject.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using KorosFuzz::Finding;
using KorosPlatform::CapsFormatMapping;
using KorosPlatform::DeviceFormat;
using KorosPlatform::GstHandle;

// Caps features (memory:DMABuf) are not carried into formats, so structures are compared alone.
bool AllowedByDevice(const GstStructure* structure, const GstCaps* device)
{
    for (guint i = 0; i < gst_caps_get_size(device); ++i) {
        if (gst_structure_is_subset(structure, gst_caps_get_structure(device, i))) {
            return true;
        }
    }
    return false;
}

bool HoldsOneOf(const GValue* value, std::initializer_list<GType> types)
{
    return std::any_of(types.begin(), types.end(), [value](GType type) { return G_VALUE_HOLDS(value, type); });
}

// Absent, or a value of these types, or a list of them.
bool HoldsOneOf(const GstStructure* structure, const char* field, std::initializer_list<GType> types)
{
    const GValue* value = gst_structure_get_value(structure, field);
    if (!value || !GST_VALUE_HOLDS_LIST(value)) {
        return !value || HoldsOneOf(value, types);
    }
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
        if (!HoldsOneOf(gst_value_list_get_value(value, i), types)) {
            return false;
        }
    }
    return true;
}

// Caps whose sizes, rates or channel counts are not numbers describe nothing a device can do; what is
// published for them is not held against them.
bool WellTyped(const GstCaps* device)
{
    for (guint i = 0; i < gst_caps_get_size(device); ++i) {
        const GstStructure* structure = gst_caps_get_structure(device, i);
        for (const char* field : {"width", "height", "rate", "channels"}) {
            if (!HoldsOneOf(structure, field, {G_TYPE_INT, GST_TYPE_INT_RANGE})) {
                return false;
            }
        }
        for (const char* field : {"framerate", "pixel-aspect-ratio"}) {
            if (!HoldsOneOf(structure, field, {GST_TYPE_FRACTION, GST_TYPE_FRACTION_RANGE})) {
                return false;
            }
        }
    }
    return true;
}

void CheckAllowed(const GstStructure* structure, const GstCaps* device, const char* finding)
{
    if (WellTyped(device) && !AllowedByDevice(structure, device)) {
        Finding(finding);
    }
}

void CheckCaptureCaps(const GstHandle<GstCaps>& capture, const GstCaps* device)
{
    if (!capture || gst_caps_get_size(capture.get()) != 1 || !gst_caps_is_fixed(capture.get())) {
        Finding("the capture caps of a format are not one fixed structure");
    }
    CheckAllowed(gst_caps_get_structure(capture.get(), 0), device,
                 "the capture caps of a format are not allowed by the device's caps");
}

bool HasInt(const GstStructure* structure, const char* field, std::int64_t expected)
{
    gint value = 0;
    return gst_structure_get_int(structure, field, &value) && value == expected;
}

// A duration the platform can hold and the capture can turn into a frame rate.
bool Positive(CMTime duration)
{
    return CMTIME_IS_VALID(duration) && duration.value > 0 && duration.timescale > 0;
}

void CheckVideo(const DeviceFormat& format, const GstCaps* device)
{
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(format.format->formatDescription());
    if (size.width < 1 || size.height < 1 || size.width > CapsFormatMapping::MaxDimension ||
        size.height > CapsFormatMapping::MaxDimension) {
        Finding("a video format's size is outside 1..MaxDimension");
    }
    if (!HasInt(format.structure.get(), "width", size.width) ||
        !HasInt(format.structure.get(), "height", size.height)) {
        Finding("a video format's structure does not fix the published size");
    }
    CheckAllowed(format.structure.get(), device, "a video format's size is not one the device's caps allow");
    for (AVFrameRateRange* range : format.format->videoSupportedFrameRateRanges()->objectsOfType<AVFrameRateRange>()) {
        const CMTime shortest = range->minFrameDuration();
        const CMTime longest = range->maxFrameDuration();
        if (!Positive(shortest) || !Positive(longest)) {
            Finding("a frame-rate range has a duration that is not positive");
        }
        if (CMTimeCompare(shortest, longest) > 0) {
            Finding("a frame-rate range's shortest duration is longer than its longest");
        }
        // Rates are timescale/value frames per second, compared exactly. A fixed rate is published
        // as it is; only ranges are clamped.
        if (CMTimeCompare(shortest, longest) != 0 &&
            (shortest.timescale > CapsFormatMapping::MaxFramesPerSecond * shortest.value ||
             longest.timescale < CapsFormatMapping::MinFramesPerSecond * longest.value)) {
            Finding("a frame-rate range reaches beyond the clamping bounds");
        }
        CheckCaptureCaps(CapsFormatMapping::captureCaps(format, shortest), device);
        CheckCaptureCaps(CapsFormatMapping::captureCaps(format, longest), device);
    }
    CheckCaptureCaps(CapsFormatMapping::captureCaps(format, kCMTimeInvalid), device);
}

void CheckAudio(const DeviceFormat& format, const GstCaps* device, std::set<std::pair<double, UInt32>>& seen)
{
    const AudioStreamBasicDescription* asbd =
        CMAudioFormatDescriptionGetStreamBasicDescription(format.format->formatDescription());
    if (!asbd) {
        Finding("an audio format has no stream description");
    }
    const double rate = asbd->mSampleRate;
    const UInt32 channels = asbd->mChannelsPerFrame;
    if (!(rate >= 1) || rate != static_cast<double>(static_cast<std::int32_t>(rate)) || channels < 1 || channels > 64) {
        Finding("an audio format's rate or channel count is out of range");
    }
    if (asbd->mFormatID != kAudioFormatLinearPCM || asbd->mBitsPerChannel != 16 ||
        asbd->mBytesPerFrame != 2 * channels || asbd->mBytesPerPacket != asbd->mBytesPerFrame ||
        asbd->mFramesPerPacket != 1) {
        Finding("an audio format is not described as the interleaved 16-bit PCM the capture delivers");
    }
    gint captured = 0;
    const bool downmix = (channels == 1 || channels == 2) &&
                         gst_structure_get_int(format.structure.get(), "channels", &captured) && captured >= 3 &&
                         captured <= 8 && captured != 4;
    if (!HasInt(format.structure.get(), "rate", static_cast<std::int64_t>(rate)) ||
        !(downmix || HasInt(format.structure.get(), "channels", channels))) {
        Finding("an audio format's structure does not fix the published rate and channels (or the 3 to 8 "
                "channels a stereo or mono format downmixes)");
    }
    CheckAllowed(format.structure.get(), device,
                 "an audio format's rate or channel count is not one the device's caps allow");
    if (!seen.emplace(rate, channels).second) {
        Finding("an audio format is published twice");
    }
    CheckCaptureCaps(CapsFormatMapping::captureCaps(format, kCMTimeInvalid), device);
    const GstHandle<GstCaps> delivered = CapsFormatMapping::deliveredAudioCaps(format);
    const GstStructure* structure = gst_caps_get_structure(delivered.get(), 0);
    const char* sampleFormat = gst_structure_get_string(structure, "format");
    if (!gst_caps_is_fixed(delivered.get()) || !HasInt(structure, "rate", static_cast<std::int64_t>(rate)) ||
        !HasInt(structure, "channels", channels) || !sampleFormat || std::strcmp(sampleFormat, "S16LE") != 0) {
        Finding("the delivered audio caps do not match the format's description");
    }
}

bool SameFormats(const std::vector<DeviceFormat>& all, CMMediaType type, const std::vector<DeviceFormat>& alone)
{
    std::size_t next = 0;
    for (const DeviceFormat& format : all) {
        if (format.mediaType != type) {
            continue;
        }
        if (next == alone.size() || !gst_structure_is_equal(format.structure.get(), alone[next].structure.get())) {
            return false;
        }
        ++next;
    }
    return next == alone.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KorosFuzz::StartGStreamer();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const GstHandle<GstCaps> caps = KorosFuzz::ParseCaps(text);
    if (!caps) {
        return 0;
    }
    const std::int64_t liveBefore = NSObject::liveObjectCount();
    {
        const std::vector<DeviceFormat> formats = CapsFormatMapping::formatsOf(caps.get(), true, true);
        std::set<std::pair<double, UInt32>> audioSeen;
        for (const DeviceFormat& format : formats) {
            const CMMediaType type = CMFormatDescriptionGetMediaType(format.format->formatDescription());
            if (type != format.mediaType) {
                Finding("a format's media type differs from its description's");
            }
            if (type == kCMMediaType_Video) {
                CheckVideo(format, caps.get());
            } else if (type == kCMMediaType_Audio) {
                CheckAudio(format, caps.get(), audioSeen);
            } else {
                Finding("a format is neither audio nor video");
            }
        }
        if (!SameFormats(formats, kCMMediaType_Video, CapsFormatMapping::formatsOf(caps.get(), true, false)) ||
            !SameFormats(formats, kCMMediaType_Audio, CapsFormatMapping::formatsOf(caps.get(), false, true)) ||
            !CapsFormatMapping::formatsOf(caps.get(), false, false).empty()) {
            Finding("asking for one medium does not give that medium's formats of both");
        }
    }
    if (NSObject::liveObjectCount() != liveBefore) {
        Finding("a platform object stayed alive");
    }
    return 0;
}
