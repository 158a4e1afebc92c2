/*
 * Checks three text readers on literal strings, with no recording on disk: the JSON description of
 * the devices, the CSV table of events and the option string. The description tests build their
 * input from the inside out: settings go into Device, devices into Document, and the result into
 * ReadRecordingDescription, so that a refusal case can change one part and keep the rest. Refusals
 * are recognised by a ReplayError, in the first two readers also by a fragment of its message, so
 * rewording a message means changing the fragment here.
 */
#include "RecordedEvents.h"
#include "RecordingDescription.h"
#include "ReplayOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace KorosPlatform::Replay {
namespace {

using testing::HasSubstr;

// The index has to equal the position in the device's settings, so this one goes first in the
// list. The rate 1/4294967295 has the largest denominator that fits 32 unsigned bits; a refusal
// case below uses the next number up.
const std::string CAMERA_SETTING =
    R"({"index": 0, "name": "1280x720", "captureType": 4, "width": 1280, "height": 720,
        "frameRates": ["1/4294967295", "30000/1001", "60/1"], "pixelAspect": "10/11"})";
// Index 1 fits only behind the camera setting. The case "an index out of place" uses this setting
// alone for that reason.
const std::string MICROPHONE_SETTING =
    R"({"index": 1, "name": "Linear PCM", "captureType": 2, "sampleRate": 48000, "channels": 2})";

// Both arguments are pasted in as raw JSON: devices is a whole array with its brackets, files a
// whole object.
std::string
Document(const std::string& devices,
         const std::string& files = R"({"recording": "take.mkv", "events": "take.events.csv", "summary": null})")
{
    return R"({"schemaVersion": 1, "files": )" + files + R"(, "devices": )" + devices + "}";
}

// The settings come without brackets, separated by commas, and the numbers in recorded are
// positions in that list. Capture type 6 combines the 4 of the camera setting and the 2 of the
// microphone setting, so the default device may hold both.
std::string Device(const std::string& settings, const std::string& recorded = R"({"video": 0, "audio": 1})",
                   const std::string& id = "cam", int captureType = 6)
{
    return R"({"id": ")" + id + R"(", "name": "Card", "captureType": )" + std::to_string(captureType) +
           R"(, "settings": [)" + settings + R"(], "recorded": )" + recorded + "}";
}

TEST(RecordingDescriptionTest, ReadsEveryDeviceSettingAndWhatWasRecorded)
{
    const RecordingDescription description =
        ReadRecordingDescription(Document("[" + Device(CAMERA_SETTING + "," + MICROPHONE_SETTING) + "]"));
    EXPECT_EQ(description.recording, "take.mkv");
    EXPECT_EQ(description.events, "take.events.csv");
    // The null summary of the default files object is read as an empty name, not refused.
    EXPECT_EQ(description.summary, "");
    ASSERT_EQ(description.devices.size(), 1u);
    const RecordedDevice& device = description.devices[0];
    EXPECT_EQ(device.id, "cam");
    EXPECT_EQ(device.name, "Card");
    EXPECT_TRUE(device.video && device.audio);
    ASSERT_EQ(device.formats.size(), 2u);
    const RecordedFormat& video = device.formats[0];
    EXPECT_EQ(video.kind, RecordedFormat::Kind::Video);
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    EXPECT_EQ(video.aspectHorizontal, 10);
    EXPECT_EQ(video.aspectVertical, 11);
    ASSERT_EQ(video.rates.size(), 3u);
    // This number does not fit a signed 32-bit integer, so the check fails if the denominator is
    // ever narrowed to one.
    EXPECT_EQ(video.rates[0].denominator, 4294967295);
    EXPECT_EQ(video.rates[1].numerator, 30000);
    EXPECT_EQ(video.rates[1].denominator, 1001);
    const RecordedFormat& audio = device.formats[1];
    EXPECT_EQ(audio.kind, RecordedFormat::Kind::Audio);
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(device.recordedVideo, 0u);
    EXPECT_EQ(device.recordedAudio, 1u);
}

// One refusal: what becomes the test's name, text is the whole document, and says is a fragment
// the error message must contain.
struct BadDescription {
    const char* what;
    std::string text;
    const char* says;
};

class RecordingDescriptionRefusalTest : public testing::TestWithParam<BadDescription> { };

TEST_P(RecordingDescriptionRefusalTest, SaysWhatIsWrong)
{
    // Just ReplayError is caught, so an exception of another type also fails the test.
    try {
        ReadRecordingDescription(GetParam().text);
        FAIL() << "accepted: " << GetParam().text;
    } catch (const ReplayError& error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().says));
    }
}

// Built from the two settings above when the program starts, so it must stay below them in this
// file.
const std::string BOTH = CAMERA_SETTING + "," + MICROPHONE_SETTING;

// A document of one device.
std::string OneDevice(const std::string& device)
{
    return Document("[" + device + "]");
}

// A camera of one 1x1 setting with these rates, and a microphone of one setting with this rate.
std::string CameraWithRates(const std::string& rates)
{
    // The rates are pasted in unquoted, so a caller brings its own JSON quotes. That lets one case
    // pass the bare number 30 where a string is expected.
    return OneDevice(Device(R"({"index": 0, "name": "", "captureType": 4, "width": 1, "height": 1, "frameRates": [)" +
                                rates + "]}",
                            R"({"video": 0})", "cam", 4));
}

std::string MicrophoneWithRate(const std::string& rate)
{
    // The rate is raw JSON here too, which allows a fraction or a number too large for the reader.
    return OneDevice(Device(R"({"index": 0, "name": "", "captureType": 2, "sampleRate": )" + rate +
                                R"(, "channels": 1})",
                            R"({"audio": 0})", "mic", 2));
}

// Position 0 is the camera setting both in BOTH and in a device with a single video setting.
const std::string VIDEO_ONLY = R"({"video": 0})";

// The numeric cases sit on type limits: 2147483648 is one above the signed 32-bit maximum,
// 4294967296 one above the unsigned one, and 18446744073709551615 is the unsigned 64-bit maximum,
// too large for a signed one. Cases about two devices avoid each other's rule: the repeated ID
// comes with one video and one audio recording, and the two video recordings have the IDs cam and
// cam2.
INSTANTIATE_TEST_SUITE_P(
    Defects, RecordingDescriptionRefusalTest,
    testing::Values(
        BadDescription{"not json", "{\"schemaVersion\": 1,", "is not JSON"},
        BadDescription{"an array", "[]", "not a JSON object"},
        BadDescription{"a later schema", R"({"schemaVersion": 2})", "schemaVersion other than 1"},
        BadDescription{"no files", R"({"schemaVersion": 1, "devices": []})", "has no \"files\""},
        BadDescription{"a path outside the folder",
                       Document("[" + Device(BOTH) + "]", R"({"recording": "../x.mkv", "events": "e.csv"})"),
                       "not a file name in the recording's folder"},
        BadDescription{"no devices", Document("[]"), "at least one device"},
        BadDescription{"an empty ID", OneDevice(Device(BOTH, VIDEO_ONLY, "")), "\"id\" is not a non-empty string"},
        BadDescription{"a capture type of nothing known", OneDevice(Device(BOTH, VIDEO_ONLY, "cam", 5)), "captureType"},
        BadDescription{"a size of 0",
                       OneDevice(Device(R"({"index": 0, "name": "", "captureType": 4, "width": 0, "height": 1,
                                            "frameRates": []})",
                                        VIDEO_ONLY, "cam", 4)),
                       "\"width\" is not a whole number from 1"},
        BadDescription{"a rate beyond a timescale", CameraWithRates(R"("2147483648/1")"), "frame rate that is not"},
        BadDescription{"a rate beyond 32 bits", CameraWithRates(R"("1/4294967296")"), "frame rate that is not"},
        BadDescription{"a rate of 0", CameraWithRates(R"("0/1")"), "frame rate that is not"},
        BadDescription{"a rate with trailing text", CameraWithRates(R"("30/1x")"), "frame rate that is not"},
        BadDescription{"a rate that is a number", CameraWithRates("30"), "frame rate that is not"},
        BadDescription{"a fractional sample rate", MicrophoneWithRate("44100.5"),
                       "\"sampleRate\" is not a whole number"},
        BadDescription{"a sample rate beyond 64 bits", MicrophoneWithRate("18446744073709551615"),
                       "\"sampleRate\" is not a whole number"},
        BadDescription{"an index out of place", OneDevice(Device(MICROPHONE_SETTING, R"({"audio": 0})", "mic", 2)),
                       "\"index\" other than its position"},
        BadDescription{"an audio setting on a camera", OneDevice(Device(BOTH, VIDEO_ONLY, "cam", 4)),
                       "of a kind its device does not capture"},
        BadDescription{"a recorded index beyond the settings", OneDevice(Device(BOTH, R"({"video": 7})")),
                       "\"recorded\" \"video\""},
        BadDescription{"audio recorded with a video setting", OneDevice(Device(BOTH, R"({"audio": 0})")),
                       "which is not an audio setting"},
        BadDescription{"nothing recorded", OneDevice(Device(BOTH, R"({"video": null})")), "records nothing"},
        BadDescription{"one ID twice",
                       Document("[" + Device(BOTH, VIDEO_ONLY) + "," + Device(BOTH, R"({"audio": 1})") + "]"),
                       "the ID of an earlier device"},
        BadDescription{"two video tracks",
                       Document("[" + Device(BOTH, VIDEO_ONLY) + "," + Device(BOTH, VIDEO_ONLY, "cam2") + "]"),
                       "more than one device recording video"}),
    [](const testing::TestParamInfo<BadDescription>& info) {
        // GoogleTest wants unique names of letters, digits and underscores, so "a rate of 0"
        // becomes "a_rate_of_0". Two descriptions that differ just in punctuation would collide.
        std::string name = info.param.what;
        for (char& c : name) {
            // The cast is needed because std::isalnum is undefined for a negative char.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(RecordedEventsTest, FoldsDroppedRowsIntoTheirFramesAndLeavesOutACutLastRow)
{
    const std::vector<RecordedEvent> events = ReadRecordedEvents("kind,timestamp_us,duration_us,bytes,arrival_us\n"
                                                                 "frame,100,33333,64,101\n"
                                                                 "audio,105,10000,1920,106\n"
                                                                 "frame,133,,64,134\n"
                                                                 "dropped,133,,0,\n"
                                                                 "skipped,150,,0,\n"
                                                                 "decode_error,160,,0,\n"
                                                                 "frame,166,333");
    // Seven rows give five events: the dropped row at 133 only marks the frame at 133 as not in
    // the file, and the last row, with two fields missing and no newline, is left out.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, RecordedEvent::Kind::Frame);
    EXPECT_EQ(events[0].durationUs, 33333);
    EXPECT_TRUE(events[0].inFile);
    EXPECT_EQ(events[1].kind, RecordedEvent::Kind::Audio);
    EXPECT_EQ(events[1].bytes, 1920u);
    EXPECT_EQ(events[2].timestampUs, 133);
    // An empty duration field is kept apart from a duration of 0.
    EXPECT_FALSE(events[2].durationUs.has_value());
    EXPECT_FALSE(events[2].inFile);
    EXPECT_EQ(events[3].kind, RecordedEvent::Kind::Skipped);
    EXPECT_EQ(events[4].kind, RecordedEvent::Kind::DecodeError);
}

TEST(RecordedEventsTest, ReadsTheHeaderWithoutArrival)
{
    // Recordings with four columns must stay readable, so the arrival column is optional.
    EXPECT_EQ(ReadRecordedEvents("kind,timestamp_us,duration_us,bytes\nframe,1,2,3\n").size(), 1u);
}

TEST(RecordedEventsTest, NamesTheLineItCannotRead)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "does not begin with the header"},
        {"kind,when\nframe,1\n", "does not begin with the header"},
        {"kind,timestamp_us,duration_us,bytes\nframe,1,2,3\nframe,x,2,3\n", "line 3: the time stamp"},
        {"kind,timestamp_us,duration_us,bytes\nframe,1,-2,3\n", "line 2: the duration"},
        {"kind,timestamp_us,duration_us,bytes\nframe,1,2,-3\n", "line 2: the byte count"},
        {"kind,timestamp_us,duration_us,bytes\nframe,1,2\n", "line 2: fewer than 4 fields"},
        {"kind,timestamp_us,duration_us,bytes\nvideo,1,2,3\n", "line 2: unknown kind \"video\""},
    };
    for (const auto& [text, says] : cases) {
        try {
            ReadRecordedEvents(text);
            // Does not leave the function, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ReplayError& error) {
            EXPECT_THAT(error.what(), HasSubstr(says)) << text;
        }
    }
}

TEST(ReplayOptionsTest, ReadsEveryItemAndRefusesTheUnknown)
{
    const ReplayOptions defaults = ParseReplayOptions("");
    EXPECT_FALSE(defaults.loop);
    EXPECT_EQ(defaults.speed, 1);
    EXPECT_EQ(defaults.startSeconds, 0);
    const ReplayOptions all = ParseReplayOptions("loop,speed=max,start=2.5");
    EXPECT_TRUE(all.loop);
    // A speed of 0 is how max is stored, which is why a written speed=0 is among the refused items
    // below.
    EXPECT_EQ(all.speed, 0);
    EXPECT_EQ(all.startSeconds, 2.5);
    EXPECT_EQ(ParseReplayOptions("speed=2").speed, 2);
    // NaN compares false with any bound, so a reader that tests just for a value below 0 would let
    // start=nan through.
    for (const char* bad :
         {"fast", "loop=1", "speed=", "speed=0", "speed=-1", "speed=1e9", "start=-1", "start=x", "start=nan"}) {
        EXPECT_THROW(ParseReplayOptions(bad), ReplayError) << bad;
    }
}

TEST(ReplayOptionsTest, SplitsTheFoldersAndIgnoresEmptyItems)
{
    // Only the semicolon separates, so a folder name with a space stays whole.
    EXPECT_EQ(SplitReplayList("a;;b c;"), (std::vector<std::string>{"a", "b c"}));
    EXPECT_TRUE(SplitReplayList("").empty());
}

} // namespace
} // namespace KorosPlatform::Replay
