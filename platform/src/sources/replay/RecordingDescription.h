#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace KorosPlatform::Replay {

// Why a recording cannot be replayed, in words for the user.
class ReplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A frame rate n/d in frames per second, both terms positive: n within a CMTime's 32-bit timescale, d
// within the 32 bits unsigned the back end takes.
struct RecordedRate {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
};

// One setting of a recorded device, as the back end described it when the recording was made.
struct RecordedFormat {
    enum class Kind { Video, Audio };
    Kind kind = Kind::Video;
    std::string name;
    // Video.
    int width = 0;
    int height = 0;
    int aspectHorizontal = 1;
    int aspectVertical = 1;
    std::vector<RecordedRate> rates;
    // Audio.
    int sampleRate = 0;
    int channels = 0;
};

struct RecordedDevice {
    std::string id;
    std::string name;
    bool video = false;
    bool audio = false;
    // Every setting, in the order the back end listed them.
    std::vector<RecordedFormat> formats;
    // The settings the recording used, indexes into formats.
    std::optional<std::size_t> recordedVideo;
    std::optional<std::size_t> recordedAudio;
};

// devices.json of one recording: its devices and the names of its other files in its folder.
struct RecordingDescription {
    std::string recording;
    std::string events;
    std::string summary;
    std::vector<RecordedDevice> devices;
};

// Reads devices.json. Raises ReplayError, saying what is wrong and where, for any text that is not such
// a document; never anything else.
RecordingDescription ReadRecordingDescription(std::string_view text);

// The order in which a replayed device lists the recorded device's settings, as indexes into its formats:
// the recorded video setting, then the recorded audio setting, then the others in their recorded order. A
// device's first setting of each kind is its default, so a host that takes the default plays the recording
// as it was made.
std::vector<std::size_t> ReplayedSettingOrder(const RecordedDevice& device);

} // namespace KorosPlatform::Replay
