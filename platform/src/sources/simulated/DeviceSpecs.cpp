/*
 * Builds the descriptions of simulated devices and their formats. The FormatSpec factories fill in
 * one format each, and the camera, microphone and muxed factories combine these into devices with
 * a fixed list of formats. The index passed to a device factory makes its ID and name distinct, so
 * devices of one kind need different indexes. defaultDevices returns one of each.
 */
#include "Platform/Simulated/Simulation.h"

namespace KorosPlatform {

// Takes whole frame rates but stores durations, so the ends of each range swap: the highest rate
// gives the shortest duration. {1, 30} becomes 1/30 s to 1 s. Rates must be positive because they
// become timescales.
FormatSpec FormatSpec::video(std::int32_t width, std::int32_t height,
                             std::vector<std::pair<std::int32_t, std::int32_t>> frameRateRanges)
{
    FormatSpec format;
    format.kind = Kind::Video;
    format.width = width;
    format.height = height;
    for (auto [lowest, highest] : frameRateRanges) {
        format.frameDurationRanges.emplace_back(CMTimeMake(1, highest), CMTimeMake(1, lowest));
    }
    return format;
}

FormatSpec FormatSpec::audio(double sampleRate, std::uint32_t channels, std::uint32_t bitsPerChannel)
{
    FormatSpec format;
    format.kind = Kind::Audio;
    format.sampleRate = sampleRate;
    format.channels = channels;
    format.bitsPerChannel = bitsPerChannel;
    // Channel counts without a case here keep the layout tag that a new FormatSpec starts with.
    switch (channels) {
    case 1:
        format.channelLayoutTag = kAudioChannelLayoutTag_Mono;
        break;
    case 2:
        format.channelLayoutTag = kAudioChannelLayoutTag_Stereo;
        break;
    case 4:
        format.channelLayoutTag = kAudioChannelLayoutTag_Quadraphonic;
        break;
    default:
        break;
    }
    return format;
}

FormatSpec FormatSpec::other(CMMediaType mediaType, FourCharCode mediaSubType)
{
    FormatSpec format;
    format.kind = Kind::Other;
    format.mediaType = mediaType;
    format.mediaSubType = mediaSubType;
    return format;
}

namespace {

// Names count from one and leave the first device without a number, while IDs count from zero:
// index 1 is "Simulated Camera 2" with the ID "sim-camera-1".
std::string Numbered(const std::string& base, int index)
{
    return index == 0 ? base : base + " " + std::to_string(index + 1);
}

} // namespace

DeviceSpec DeviceSpec::camera(int index, std::optional<std::int32_t> fps)
{
    DeviceSpec device;
    device.uniqueID = "sim-camera-" + std::to_string(index);
    device.localizedName = Numbered("Simulated Camera", index);
    device.mediaTypes = {kCMMediaType_Video};

    device.formats.push_back(FormatSpec::video(640, 480, {{1, 30}}));
    // Two separate ranges: 1 to 30 frames a second, or exactly 60. Rates between 30 and 60 are not
    // covered by this format.
    device.formats.push_back(FormatSpec::video(1280, 720, {{1, 30}, {60, 60}}));
    // video() takes whole rates only, so the ranges are left empty and the exact duration is added
    // by hand. 1001/30000 s is about 29.97 frames a second, and equal ends make it the one rate
    // offered.
    FormatSpec ntsc = FormatSpec::video(1920, 1080, {});
    ntsc.frameDurationRanges.emplace_back(CMTimeMake(1001, 30000), CMTimeMake(1001, 30000));
    device.formats.push_back(ntsc);
    FormatSpec anamorphic = FormatSpec::video(720, 480, {{1, 30}});
    anamorphic.pixelAspectRatio = std::make_pair(10, 11);
    device.formats.push_back(anamorphic);
    // Equal but for the top rate: the plug-in keeps only the faster one.
    device.formats.push_back(FormatSpec::video(1280, 720, {{1, 30}}));
    device.formats.push_back(FormatSpec::video(1280, 720, {{1, 60}}));
    // The requested rate is an extra format at the end of the list; the built-in ones stay as they
    // are.
    if (fps) {
        device.formats.push_back(FormatSpec::video(1280, 720, {{1, *fps}}));
    }
    return device;
}

DeviceSpec DeviceSpec::microphone(int index)
{
    DeviceSpec device;
    device.uniqueID = "sim-microphone-" + std::to_string(index);
    device.localizedName = Numbered("Simulated Microphone", index);
    device.mediaTypes = {kCMMediaType_Audio};
    device.formats.push_back(FormatSpec::audio(48000, 2));
    device.formats.push_back(FormatSpec::audio(44100, 1));
    return device;
}

// The device itself is muxed, yet its list mixes video, audio and muxed formats.
DeviceSpec DeviceSpec::muxed(int index)
{
    DeviceSpec device;
    device.uniqueID = "sim-muxed-" + std::to_string(index);
    device.localizedName = Numbered("Simulated Capture Card", index);
    device.mediaTypes = {kCMMediaType_Muxed};
    device.formats.push_back(FormatSpec::video(720, 480, {{1, 30}}));
    device.formats.push_back(FormatSpec::video(1280, 720, {{1, 30}, {60, 60}}));
    device.formats.push_back(FormatSpec::video(1920, 1080, {{1, 30}}));
    device.formats.push_back(FormatSpec::audio(48000, 2));
    device.formats.push_back(FormatSpec::other(kCMMediaType_Muxed, FourCC("dvc ")));
    return device;
}

std::vector<DeviceSpec> DeviceSpec::defaultDevices()
{
    return {camera(0), microphone(0), muxed(0)};
}

// Joins the method, device ID and value with single spaces. An empty part is left out together
// with its space, so a call without a value has no trailing blank.
std::string ConfigurationCall::describe() const
{
    std::string text = method;
    for (const std::string* part : {&deviceID, &value}) {
        if (!part->empty()) {
            text += " " + *part;
        }
    }
    return text;
}

} // namespace KorosPlatform
