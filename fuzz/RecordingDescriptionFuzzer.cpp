// The replay's readers of a recording's text files, fed any bytes: devices.json, and events.csv. Each
// text must be read or refused with ReplayError, nothing else; a description that is accepted must hold
// only what the replay can make devices of: settings whose kind its device captures, sizes, rates and
// sample formats in range, recorded settings that exist and are of their kind, file names without a path;
// its devices list every setting once when replayed, the recorded one first.

#include "RecordedEvents.h"
#include "RecordingDescription.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

namespace {

using namespace KorosPlatform::Replay;

void Require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

void CheckDescription(const RecordingDescription& description)
{
    Require(!description.recording.empty() && !description.events.empty(), "the file names are there");
    for (const std::string* name : {&description.recording, &description.events, &description.summary}) {
        Require(name->find('/') == std::string::npos, "a file name has no path");
    }
    Require(!description.devices.empty(), "at least one device");
    for (const RecordedDevice& device : description.devices) {
        Require(!device.id.empty(), "a device has an ID");
        Require(device.video || device.audio, "a device captures something");
        for (const RecordedFormat& format : device.formats) {
            if (format.kind == RecordedFormat::Kind::Video) {
                Require(device.video, "a video setting belongs to a video device");
                Require(format.width >= 1 && format.height >= 1 && format.width <= 16384 && format.height <= 16384,
                        "a frame size in range");
                Require(format.aspectHorizontal >= 1 && format.aspectVertical >= 1, "a pixel shape");
                for (const RecordedRate& rate : format.rates) {
                    Require(rate.numerator >= 1 && rate.denominator >= 1 &&
                                rate.numerator <= std::numeric_limits<std::int32_t>::max() &&
                                rate.denominator <= std::numeric_limits<std::uint32_t>::max(),
                            "a rate a CMTime holds");
                }
            } else {
                Require(device.audio, "an audio setting belongs to an audio device");
                Require(format.sampleRate >= 1 && format.channels >= 1 && format.channels <= 32, "an audio format");
            }
        }
        Require(device.recordedVideo || device.recordedAudio, "a device recorded something");
        if (device.recordedVideo) {
            Require(*device.recordedVideo < device.formats.size() &&
                        device.formats[*device.recordedVideo].kind == RecordedFormat::Kind::Video,
                    "the recorded video setting is a video setting");
        }
        if (device.recordedAudio) {
            Require(*device.recordedAudio < device.formats.size() &&
                        device.formats[*device.recordedAudio].kind == RecordedFormat::Kind::Audio,
                    "the recorded audio setting is an audio setting");
        }
        const std::vector<std::size_t> order = ReplayedSettingOrder(device);
        std::vector<bool> listed(device.formats.size(), false);
        for (const std::size_t index : order) {
            Require(index < listed.size() && !listed[index], "a replayed setting is listed once");
            listed[index] = true;
        }
        Require(order.size() == device.formats.size(), "every recorded setting is replayed");
        Require(order.front() == (device.recordedVideo ? *device.recordedVideo : *device.recordedAudio),
                "the recorded setting comes first");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        CheckDescription(ReadRecordingDescription(text));
    } catch (const ReplayError&) {
    }
    try {
        for (const RecordedEvent& event : ReadRecordedEvents(text)) {
            Require(!event.durationUs || *event.durationUs >= 0, "a duration is not negative");
        }
    } catch (const ReplayError&) {
    }
    return 0;
}
