/*
 * Turns a recording on disk into a ReplayRecording whose parts have been compared with each other.
 * The description is found and read first, because it names the recording, the events and the
 * optional summary. One pass over the events splits them by kind and gathers the first timestamp
 * and the end. The streams of the recording are probed last and compared with the devices in the
 * description. Errors from the two parsers are raised again with the path in front.
 */
#include "ReplayRecording.h"

#include "RecordedMedia.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace KorosPlatform::Replay {

namespace {

namespace fs = std::filesystem;

// Text files of a recording are small; anything far larger is not one.
constexpr std::uintmax_t LARGEST_TEXT_FILE = 512ull << 20;

// The size is checked before the file is opened, so an oversized file is never loaded into memory.
// An empty file gives an empty string: inserting nothing sets the fail bit of `text`, not of
// `stream`.
std::string ReadTextFile(const fs::path& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        throw ReplayError(path.string() + " cannot be read: " + error.message());
    }
    if (size > LARGEST_TEXT_FILE) {
        throw ReplayError(path.string() + " is too large to be a recording's " + path.filename().string());
    }
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    if (!stream) {
        throw ReplayError(path.string() + " cannot be read");
    }
    return text.str();
}

// A path to a regular file is taken as the description whatever its name. A folder must hold
// exactly one candidate, as nothing here could choose between two recordings.
fs::path DescriptionPath(const std::string& entry)
{
    const fs::path path(entry);
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        return path;
    }
    if (!fs::is_directory(path, error)) {
        throw ReplayError(entry + " is neither a recording's folder nor its devices.json");
    }
    std::vector<fs::path> found;
    for (const fs::directory_entry& file : fs::directory_iterator(path, error)) {
        const std::string name = file.path().filename().string();
        // ".devices.json" is 13 characters long, so the size test demands a name in front of it:
        // "a.devices.json" counts, a bare ".devices.json" does not.
        if (name == "devices.json" || (name.size() > 13 && name.ends_with(".devices.json"))) {
            found.push_back(file.path());
        }
    }
    if (found.empty()) {
        throw ReplayError(entry +
                          " holds no devices.json: it is not a recording of this version's koros-capture record");
    }
    if (found.size() > 1) {
        throw ReplayError(entry +
                          " holds the devices.json of several recordings; name one of them instead of the folder");
    }
    return found.front();
}

// The recording's run start from its summary, when it has a readable one.
std::optional<std::int64_t> RunStartOf(const fs::path& summary)
{
    std::error_code error;
    if (summary.empty() || !fs::is_regular_file(summary, error)) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value. That is not an
    // object, so the next test treats it like a summary without a run start.
    const nlohmann::json document = nlohmann::json::parse(ReadTextFile(summary), nullptr, false);
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto start = document.find("runStartUs");
    if (start == document.end() || !start->is_number_integer()) {
        return std::nullopt;
    }
    return start->get<std::int64_t>();
}

// Checks both ways: a kind that a device recorded must be in the file with the same format, and a
// kind that no device recorded must not be there.
void CheckStreams(const ReplayRecording& recording, const RecordedStreams& streams)
{
    const std::string mismatch = recording.recordingPath + " does not match " + recording.folder + "'s devices.json: ";
    if (const RecordedDevice* device = RecordingDevice(recording.description, RecordedFormat::Kind::Video)) {
        // RecordingDevice returns a device for this kind only if its recordedVideo holds a value,
        // so the optional can be dereferenced here.
        const RecordedFormat& format = device->formats[*device->recordedVideo];
        if (!streams.hasVideo) {
            throw ReplayError(mismatch + "it has no video stream, and " + device->id + " recorded video");
        }
        if (streams.width != format.width || streams.height != format.height) {
            throw ReplayError(mismatch + "its video is " + std::to_string(streams.width) + "x" +
                              std::to_string(streams.height) + ", and " + device->id + " recorded " +
                              std::to_string(format.width) + "x" + std::to_string(format.height));
        }
    } else if (streams.hasVideo) {
        throw ReplayError(mismatch + "it has a video stream, and no device recorded video");
    }
    if (const RecordedDevice* device = RecordingDevice(recording.description, RecordedFormat::Kind::Audio)) {
        const RecordedFormat& format = device->formats[*device->recordedAudio];
        if (!streams.hasAudio) {
            throw ReplayError(mismatch + "it has no audio stream, and " + device->id + " recorded audio");
        }
        if (streams.sampleRate != format.sampleRate || streams.channels != format.channels) {
            throw ReplayError(mismatch + "its audio is " + std::to_string(streams.sampleRate) + " Hz with " +
                              std::to_string(streams.channels) + " channels, and " + device->id + " recorded " +
                              std::to_string(format.sampleRate) + " Hz with " + std::to_string(format.channels));
        }
    } else if (streams.hasAudio) {
        throw ReplayError(mismatch + "it has an audio stream, and no device recorded audio");
    }
}

} // namespace

// The first match in description order wins. The pointer leads into `description`, so it is valid
// only while that object lives and its device list is unchanged.
const RecordedDevice* RecordingDevice(const RecordingDescription& description, RecordedFormat::Kind kind)
{
    for (const RecordedDevice& device : description.devices) {
        if (kind == RecordedFormat::Kind::Video ? device.recordedVideo.has_value() : device.recordedAudio.has_value()) {
            return &device;
        }
    }
    return nullptr;
}

ReplayRecording LoadReplayRecording(const std::string& entry)
{
    const fs::path descriptionPath = DescriptionPath(entry);
    const fs::path folder = descriptionPath.parent_path();
    ReplayRecording recording;
    // A bare "devices.json" has an empty parent path. The paths built from `folder` below still
    // work then, but messages need something to show, hence ".".
    recording.folder = folder.empty() ? std::string(".") : folder.string();
    try {
        recording.description = ReadRecordingDescription(ReadTextFile(descriptionPath));
    } catch (const ReplayError& error) {
        throw ReplayError(descriptionPath.string() + ": " + error.what());
    }
    recording.recordingPath = (folder / recording.description.recording).string();
    const fs::path eventsPath = folder / recording.description.events;
    std::error_code error;
    // A lone ".part" file is reported before the events are read, so the user learns how to
    // recover it instead of meeting a later error.
    if (!fs::exists(recording.recordingPath, error) && fs::exists(recording.recordingPath + ".part", error)) {
        throw ReplayError(recording.recordingPath + " was never finished (the recording was killed): 'koros-capture "
                          "recover " + recording.folder + "' makes it whole");
    }
    std::vector<RecordedEvent> events;
    try {
        events = ReadRecordedEvents(ReadTextFile(eventsPath));
    } catch (const ReplayError& error) {
        throw ReplayError(eventsPath.string() + ": " + error.what());
    }
    // Starts at the largest value so that the first event replaces it. If there are no events it
    // stays there, and the empty check below throws before it can become the origin.
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    for (const RecordedEvent& event : events) {
        (event.kind == RecordedEvent::Kind::Audio ? recording.audioEvents : recording.videoEvents).push_back(event);
        first = std::min(first, event.timestampUs);
        // The end is the latest finish, not the finish of the last event listed: one at 1000000
        // lasting 21333 gives 1021333. An event without a duration counts as ending at its
        // timestamp.
        recording.endUs = std::max(recording.endUs, event.timestampUs + event.durationUs.value_or(0));
    }
    if (events.empty()) {
        throw ReplayError(eventsPath.string() + " lists no frame nor audio buffer: there is nothing to replay");
    }
    // An empty summary name is passed on as an empty path, because joining it to the folder would
    // give a path that is not empty.
    const std::optional<std::int64_t> runStart =
        RunStartOf(recording.description.summary.empty() ? fs::path() : folder / recording.description.summary);
    // A run start later than the first event would put that event before the origin, so it is
    // ignored. With a first event at 5200000, a run start of 5000000 is used and keeps the 200000
    // of lead-in, while 5300000 gives way to 5200000.
    recording.originUs = runStart && *runStart <= first ? *runStart : first;
    CheckStreams(recording, ProbeRecording(recording.recordingPath));
    return recording;
}

} // namespace KorosPlatform::Replay
