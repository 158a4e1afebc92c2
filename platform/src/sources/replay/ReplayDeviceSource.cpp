/*
 * Turns recordings on disk into capture devices and hands a session the run that plays them back.
 * The factory at the end reads the environment and loads each recording, and the constructor then
 * builds the device list once, with formats made from the recorded settings. Every device carries
 * a ReplayDeviceData that shares ownership of its recording. When a session asks for a run,
 * createRun finds that data again through the requested devices and passes the recordings on to
 * ReplayCaptureRun, which does the timing and delivery.
 */
#include "ReplayDeviceSource.h"

#include "ReplayCaptureRun.h"

#include "Platform/AVFoundation/AVFrameRateRange.h"
#include "Platform/AudioToolbox/CoreAudioTypes.h"
#include "Platform/CoreMedia/CMFormatDescription.h"
#include "Platform/CoreVideo/CVImageBuffer.h"
#include "Platform/CoreVideo/CVPixelBuffer.h"
#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSDictionary.h"
#include "Platform/Foundation/NSNumber.h"
#include "Platform/Sources/DeviceSourceRegistry.h"
#include "Platform/Sources/SourceDevices.h"

#include <glog/logging.h>

#include <cstdlib>
#include <set>

namespace KorosPlatform::Replay {

namespace {

const DeviceSourceRegistration Registration("replay", DeviceSourceRegistry::Choice::NamedOnly, &MakeReplayDeviceSource);

NSRef<NSDictionary> PixelAspectExtension(const RecordedFormat& format)
{
    // Equal spacings mean square pixels, whatever the two numbers are, and the format description
    // then gets no extensions at all.
    if (format.aspectHorizontal == format.aspectVertical) {
        return nullptr;
    }
    auto horizontal = NSNumber::numberWithInt(format.aspectHorizontal);
    auto vertical = NSNumber::numberWithInt(format.aspectVertical);
    NSObject* spacingValues[] = {horizontal, vertical};
    NSObject* spacingKeys[] = {const_cast<NSString*>(kCVImageBufferPixelAspectRatioHorizontalSpacingKey),
                               const_cast<NSString*>(kCVImageBufferPixelAspectRatioVerticalSpacingKey)};
    auto aspect = NSDictionary::dictionaryWithObjects(spacingValues, spacingKeys, 2);
    // The extension is nested: the two spacings form one dictionary, which is itself the value
    // under the aspect ratio key.
    NSObject* values[] = {aspect};
    NSObject* keys[] = {const_cast<NSString*>(kCVImageBufferPixelAspectRatioKey)};
    return NSDictionary::dictionaryWithObjects(values, keys, 1);
}

// Each recorded rate as a range of its own: the back end lists every range's ends, so it lists exactly
// the recorded rates again.
NSRef<AVCaptureDeviceFormat> MakeVideoFormat(const RecordedFormat& format)
{
    // Holds the references that keep the ranges alive while rangeObjects, which has only raw
    // pointers, is turned into an array.
    std::vector<NSRef<AVFrameRateRange>> ranges;
    std::vector<NSObject*> rangeObjects;
    for (const RecordedRate& rate : format.rates) {
        // A frame's duration is the inverse of the rate, so the numerator becomes the timescale:
        // 30000/1001 frames a second gives 1001/30000 s, about 33.4 ms. The same duration serves
        // as both ends of the range.
        const CMTime duration = CMTimeMake(rate.denominator, static_cast<std::int32_t>(rate.numerator));
        ranges.push_back(NSRef<AVFrameRateRange>::adopt(AVFrameRateRange::create(duration, duration)));
        rangeObjects.push_back(ranges.back());
    }
    CMFormatDescriptionRef description = nullptr;
    // Always BGRA, the only pixel format the replay delivers, so the description agrees with the
    // frames whatever the camera once produced.
    CMVideoFormatDescriptionCreate(nullptr, kCVPixelFormatType_32BGRA, format.width, format.height,
                                   PixelAspectExtension(format), &description);
    auto owned = NSRef<opaqueCMFormatDescription>::adopt(const_cast<opaqueCMFormatDescription*>(description));
    return NSRef<AVCaptureDeviceFormat>::adopt(
        AVCaptureDeviceFormat::create(owned, NSArray::arrayWithVector(rangeObjects)));
}

// The file holds 16-bit signed interleaved samples, whatever the device delivered.
NSRef<AVCaptureDeviceFormat> MakeAudioFormat(const RecordedFormat& format)
{
    AudioStreamBasicDescription asbd{};
    asbd.mSampleRate = format.sampleRate;
    asbd.mFormatID = kAudioFormatLinearPCM;
    asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    asbd.mChannelsPerFrame = static_cast<UInt32>(format.channels);
    asbd.mBitsPerChannel = 16;
    asbd.mFramesPerPacket = 1;
    // Interleaved samples: one frame holds a 2-byte sample for every channel, so stereo takes 4
    // bytes. With one frame to a packet, the packet size is the same.
    asbd.mBytesPerFrame = asbd.mChannelsPerFrame * 2;
    asbd.mBytesPerPacket = asbd.mBytesPerFrame;
    AudioChannelLayout layout{};
    layout.mChannelLayoutTag = format.channels == 1   ? kAudioChannelLayoutTag_Mono
                               : format.channels == 2 ? kAudioChannelLayoutTag_Stereo
                               : format.channels == 4 ? kAudioChannelLayoutTag_Quadraphonic
                                                      : 0;
    // Tag 0 stands for "no layout" here. Channel counts other than 1, 2 and 4 are described by the
    // stream description alone, with size 0 and a null layout passed together.
    const bool hasLayout = layout.mChannelLayoutTag != 0;
    CMFormatDescriptionRef description = nullptr;
    CMAudioFormatDescriptionCreate(nullptr, &asbd, hasLayout ? sizeof layout : 0, hasLayout ? &layout : nullptr, 0,
                                   nullptr, nullptr, &description);
    auto owned = NSRef<opaqueCMFormatDescription>::adopt(const_cast<opaqueCMFormatDescription*>(description));
    return NSRef<AVCaptureDeviceFormat>::adopt(AVCaptureDeviceFormat::create(owned, NSArray::arrayWithVector({})));
}

} // namespace

ReplayDeviceSource::ReplayDeviceSource(std::vector<ReplayRecording> recordings, ReplayOptions options)
    : m_options(options)
{
    std::set<std::string> ids;
    for (std::size_t position = 0; position < recordings.size(); ++position) {
        // Moves the recording out of the vector, so from here on only the shared copy may be read.
        // All devices of one recording share it, and it lives as long as any device or run still
        // holds it.
        auto recording = std::make_shared<const ReplayRecording>(std::move(recordings[position]));
        for (const RecordedDevice& recorded : recording->description.devices) {
            // Two recordings of the same device are told apart by the recording's place in KOROS_REPLAY.
            std::string id = "replay:" + recorded.id;
            // If recordings 1 and 2 both hold a device "cam", the first becomes "replay:cam" and
            // the second "replay:cam#2".
            if (!ids.insert(id).second) {
                id += "#" + std::to_string(position + 1);
                ids.insert(id);
            }
            auto data = std::make_shared<ReplayDeviceData>();
            data->recording = recording;
            data->playsVideo = recorded.recordedVideo.has_value();
            data->playsAudio = recorded.recordedAudio.has_value();
            std::vector<NSRef<AVCaptureDeviceFormat>> formats;
            std::vector<NSObject*> formatObjects;
            for (const std::size_t index : ReplayedSettingOrder(recorded)) {
                const RecordedFormat& format = recorded.formats[index];
                formats.push_back(format.kind == RecordedFormat::Kind::Video ? MakeVideoFormat(format)
                                                                             : MakeAudioFormat(format));
                formatObjects.push_back(formats.back());
                // The index counts in the recorded list, not in the reordered one, so the
                // comparison holds wherever the format ends up. Without recorded audio it never
                // matches and the audio format stays null.
                if (recorded.recordedAudio == index) {
                    data->recordedAudioFormat = formats.back();
                }
            }
            const std::vector<CMMediaType> mediaTypes = recorded.video && recorded.audio
                                                            ? std::vector{kCMMediaType_Muxed}
                                                        : recorded.video ? std::vector{kCMMediaType_Video}
                                                                         : std::vector{kCMMediaType_Audio};
            m_devices.push_back(
                MakeSourceDevice(this, id, recorded.name, mediaTypes, NSArray::arrayWithVector(formatObjects), data));
        }
    }
}

std::vector<NSRef<AVCaptureDevice>> ReplayDeviceSource::presentDevices()
{
    return m_devices;
}

std::unique_ptr<CaptureRun> ReplayDeviceSource::createRun(const CaptureRunRequest& request)
{
    ReplayCaptureRun::Plan plan;
    // The first suitable device wins for each medium. One device may supply both, or video and
    // audio may come from different recordings; a medium nobody supplies stays null in the plan.
    for (const auto& device : request.devices) {
        const auto data = SourceDataOf<ReplayDeviceData>(device.get(), this);
        if (!data) {
            continue;
        }
        if (request.wantsVideo && !plan.video && data->playsVideo &&
            DeviceCanCapture(device.get(), kCMMediaType_Video)) {
            plan.video = data->recording;
            plan.videoDevice = device;
        }
        if (request.wantsAudio && !plan.audio && data->playsAudio &&
            DeviceCanCapture(device.get(), kCMMediaType_Audio)) {
            plan.audio = data->recording;
            // The format of the recorded samples, not the device's active one: unlike video
            // frames, which are scaled to the active format, audio goes out as recorded.
            plan.audioFormat = data->recordedAudioFormat;
        }
    }
    // Another requested pixel format does not stop the run; it is only logged.
    if (request.videoPixelFormat != kCVPixelFormatType_32BGRA) {
        LOG(WARNING) << "The replay delivers BGRA only; BGRA it is";
    }
    return std::make_unique<ReplayCaptureRun>(request.listener, std::move(plan), m_options);
}

DeviceSource* MakeReplayDeviceSource()
{
    const char* list = std::getenv("KOROS_REPLAY");
    const char* optionText = std::getenv("KOROS_REPLAY_OPTIONS");
    const std::vector<std::string> entries = SplitReplayList(list ? list : "");
    if (entries.empty()) {
        LOG(ERROR) << "The replay device source needs KOROS_REPLAY: the folders of the recordings to replay, "
                      "separated by ';'";
        return nullptr;
    }
    // The options are parsed first, so a bad one is reported before any recording is read. A
    // single recording that fails to load gives up the whole source rather than leaving out its
    // devices.
    try {
        const ReplayOptions options = ParseReplayOptions(optionText ? optionText : "");
        std::vector<ReplayRecording> recordings;
        for (const std::string& entry : entries) {
            recordings.push_back(LoadReplayRecording(entry));
        }
        return new ReplayDeviceSource(std::move(recordings), options);
    } catch (const ReplayError& error) {
        LOG(ERROR) << "Replay: " << error.what();
        return nullptr;
    }
}

} // namespace KorosPlatform::Replay
