/*
 * Turns the parsed options of a recording into a plan. The devices and settings come out of the
 * catalog first, then the frame rate is written into the video setting, and from the outcome
 * follow the track specs, the video encoding and the part of the report known in advance.
 * Contradictory options are turned down before the catalog is consulted. The order matters: the
 * encoding depends on the rate read back from the setting, so that rate has to be set before.
 */
#include "cli/RecordingPlan.h"

#include "backend/DeviceSelection.h"
#include "base/CommandFailure.h"
#include "base/UsageError.h"

#include <Conf/IFormatCodecVideo.h>
#include <Interfaces/CaptureType.h>
#include <Interfaces/IVideoCaptureSettings.h>

#include <exception>

namespace KorosCapture {

namespace {

// A named device goes through the catalog's choice with the wish. Without a name the default
// device of the kind is taken, and when there is none the unit comes back empty, which callers
// recognise by its null device.
RecordingPlan::Unit Choose(const DeviceCatalog& catalog, const std::optional<std::string>& argument, int kind,
                           const VideoWish& wish = {})
{
    if (argument) {
        const DeviceCatalog::Choice choice = catalog.Choose(DeviceSelection::Parse(*argument), kind, wish);
        return {choice.device, choice.setting};
    }
    const DeviceDescription* const device = catalog.DefaultDevice(kind);
    if (device == nullptr) {
        return {};
    }
    // DefaultSetting knows nothing of the wish, so a wanted size sends the default device through
    // the catalog's choice as well. A wish for a frame rate alone keeps the default setting;
    // PlanRecording fits the rate to it afterwards.
    if (wish.size) {
        const DeviceCatalog::Choice choice = catalog.Choose(DeviceSelection{device->id, {}, {}}, kind, wish);
        return {choice.device, choice.setting};
    }
    return {device, device->DefaultSetting(kind)};
}

// The rate the setting will capture at: the back end writes its current rate into the codec.
FrameRate CurrentFrameRate(const SettingDescription& setting)
{
    // Null when the settings object is not a video one; the listed rates then decide.
    const auto* const video = dynamic_cast<const Koros::IVideoCaptureSettings*>(setting.settings.get());
    if (video != nullptr) {
        try {
            const auto codec = video->GetFormatCodec();
            const Pellix::Core::Ratio ratio = codec->GetProperty()[Pellix::Conf::IFormatCodecVideo::TAG_FPS].GetRatio();
            // A zero or negative part makes no usable rate, so such a ratio is passed over for the
            // listed rates; 30000/1001 is taken as it is.
            if (ratio.numerator > 0 && ratio.denominator > 0) {
                return FrameRate(ratio.numerator, ratio.denominator);
            }
        } catch (const std::exception&) {
            // Fall back on the highest listed rate, which is what the back end starts with.
        }
    }
    // back() on an empty list is undefined, hence the fixed 30 for a setting that lists no rates.
    return setting.frameRates.empty() ? FrameRate(30) : setting.frameRates.back();
}

// Both pointers are dereferenced, so the unit must have a device. Frame rate and codec are left
// for PlanRecording, which knows them only after the rate is set.
RecordingReport::Track DescribeTrack(const RecordingPlan::Unit& unit)
{
    RecordingReport::Track track;
    track.deviceId = unit.device->id;
    track.deviceName = unit.device->name;
    track.settingIndex = unit.setting->index;
    track.settingName = unit.setting->name;
    track.width = unit.setting->width;
    track.height = unit.setting->height;
    track.sampleRate = unit.setting->sampleRate;
    track.channels = unit.setting->channels;
    return track;
}

} // namespace

// Video comes before audio, and a unit without a device adds nothing, so an audio-only plan gives
// one entry.
std::vector<CaptureRun::Unit> RecordingPlan::CaptureUnits() const
{
    std::vector<CaptureRun::Unit> units;
    if (video.device != nullptr) {
        units.emplace_back(video.device->device, video.setting->settings);
    }
    if (audio.device != nullptr) {
        units.emplace_back(audio.device->device, audio.setting->settings);
    }
    return units;
}

RecordingPlan PlanRecording(const DeviceCatalog& catalog, const RecordOptions& options)
{
    RecordingPlan plan;
    const VideoWish wish{options.size, options.frameRate};
    // When both pairs contradict, the message names the video one.
    if ((options.noVideo && options.video) || (options.noAudio && options.audio)) {
        throw UsageError(options.noVideo && options.video ? "--no-video and --video contradict each other"
                                                          : "--no-audio and --audio contradict each other");
    }
    if (options.noVideo && options.noAudio) {
        throw UsageError("--no-video and --no-audio leave nothing to record");
    }
    // Defaults apply only when neither device is named. Naming one records that one alone: --video
    // without --audio makes a recording with no sound track.
    if (!options.video && !options.audio) {
        if (!options.noVideo) {
            plan.video = Choose(catalog, std::nullopt, Koros::CaptureType::CAPTURE_VIDEO, wish);
        }
        if (!options.noAudio) {
            plan.audio = Choose(catalog, std::nullopt, Koros::CaptureType::CAPTURE_AUDIO);
        }
        // One missing default is tolerated, so a machine without a camera still records sound.
        // With --no-audio and no camera both units are empty and this raises.
        if (plan.video.device == nullptr && plan.audio.device == nullptr) {
            throw CommandFailure("there is no capture device to record from" + catalog.SourceProblemsText());
        }
    } else {
        if (options.video) {
            plan.video = Choose(catalog, options.video, Koros::CaptureType::CAPTURE_VIDEO, wish);
        }
        if (options.audio) {
            plan.audio = Choose(catalog, options.audio, Koros::CaptureType::CAPTURE_AUDIO);
        }
    }
    // Tested on the chosen unit, not on the options, so it also catches a default choice that
    // found no camera. With several of the three given, the message names the first in the order
    // --fps, --size, --frames.
    if ((options.frameRate || options.size || options.frames) && plan.video.device == nullptr) {
        throw UsageError(std::string(options.frameRate ? "--fps" : options.size ? "--size" : "--frames") +
                         " needs a video device");
    }

    if (plan.video.device != nullptr) {
        const SettingDescription& setting = *plan.video.setting;
        const std::optional<FrameRate> wanted =
            options.frameRate ? DeviceCatalog::RequireFrameRate(*plan.video.device, setting, *options.frameRate)
                              : DeviceCatalog::DefaultFrameRate(setting);
        // Without a requested or default rate the setting keeps the one it has. The cast to a
        // reference throws std::bad_cast if the settings are not video ones.
        if (wanted) {
            dynamic_cast<Koros::IVideoCaptureSettings&>(*setting.settings).SetFrameRate(*wanted);
        }
        // If 29 is asked for and RequireFrameRate answers 30, the two differ and the user is told;
        // an exact match adds no note.
        if (options.frameRate && wanted != options.frameRate) {
            plan.notes.push_back("--fps " + options.frameRateText + " is taken as " +
                                 DescribeFrameRate(*wanted) + ", the nearest rate setting " +
                                 std::to_string(setting.index) + " offers");
        }
        // Read back instead of reusing `wanted`, which may be empty. The report, the choice of
        // encoding and the track spec all take this one value, so they cannot disagree.
        const FrameRate rate = CurrentFrameRate(setting);
        plan.report.video = DescribeTrack(plan.video);
        plan.report.video->frameRate = FormatFrameRate(rate);
        const VideoEncoding encoding = ChooseVideoEncoding(options.codec, setting.width, setting.height,
                                                           boost::rational_cast<double>(rate), UsableCores());
        plan.report.video->codec = VideoCodecName(encoding.codec);
        plan.report.video->codecSettings = encoding.settings;
        plan.report.video->codecReason = encoding.reason;
        plan.videoTrack = VideoTrackSpec{setting.width, setting.height, rate, encoding.codec};
    }
    if (plan.audio.device != nullptr) {
        // Its sound would reach the host without a channel count to write it with.
        if (const int channels = plan.audio.setting->channelsWithoutLayout; channels > 0) {
            throw CommandFailure(std::to_string(channels) +
                                 " channels: the back end reports no channel layout; choose a 1, 2 or 4 channel setting");
        }
        plan.report.audio = DescribeTrack(plan.audio);
        plan.audioTrack = AudioTrackSpec{plan.audio.setting->sampleRate, plan.audio.setting->channels};
    }
    plan.duration = options.duration;
    plan.frames = options.frames;
    if (options.outputName) {
        plan.names = RecordingNames::Beside(*options.outputName);
    }
    // Listed only after --output may have replaced the default names. The devices file and the log
    // are not among them.
    plan.report.files = {plan.names.recording, plan.names.events, plan.names.summary, plan.names.report};
    // The duration counts microseconds: 2500000 becomes 2.5 seconds.
    if (options.duration) {
        plan.report.requestedSeconds = static_cast<double>(options.duration->count()) / 1e6;
    }
    plan.report.requestedFrames = options.frames;
    return plan;
}

} // namespace KorosCapture
