/*
 * Records from simulated devices, replays the recording through the same program, records that
 * replay and compares the two folders. Every run of the program goes through Host, which fixes the
 * plugin and the environment; DecodedDigests and ReadTimeline then reduce a folder's video, sound
 * and events to lists that can be compared. The comparisons of pictures rely on the lossless ffv1
 * codec, so that equal frames stay equal through two recordings. The last test covers folders that
 * cannot be replayed and an option conflict.
 */
#include "ProcessRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace KorosCapture {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using Testing::ProcessResult;
using Testing::RunProcess;

const std::string PROGRAM = KOROS_CAPTURE_PROGRAM;
// Empty when the back end was not built, which SetUp turns into a skip.
const std::string PLUGIN = KOROS_CAPTURE_PLUGIN;
// Debian installs both from one package, side by side.
const std::string FFMPEG = (fs::path(KOROS_FFPROBE).parent_path() / "ffmpeg").string();

// A small fast camera, so that the round trip takes a few seconds; nothing of the calling shell's.
const std::map<std::string, std::string> ENVIRONMENT = {{"KOROS_DEVICE_SOURCE", ""},
                                                        {"KOROS_SIMULATED_DEVICES", "camera=1,size=160x120,fps=60"},
                                                        {"KOROS_SIMULATED_HOTPLUG", ""},
                                                        {"KOROS_REPLAY", ""},
                                                        {"KOROS_REPLAY_OPTIONS", ""}};

// The text for failure messages; both streams are included because errors may show up in either.
std::string Describe(const ProcessResult& result)
{
    return "exit " + std::to_string(result.exitCode) + "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

// A missing or damaged file gives a discarded value instead of an exception. Check is_object()
// before using it, as looking up a key in a discarded value throws.
nlohmann::json ReadJson(const fs::path& file)
{
    std::ifstream stream(file);
    return nlohmann::json::parse(stream, nullptr, false);
}

// ffmpeg's MD5 of each decoded frame (or of the whole decoded audio), in order.
std::vector<std::string> DecodedDigests(const fs::path& file, const std::string& stream, const std::string& muxer)
{
    // framemd5 prints a line of comma-separated fields for each frame with the digest last, after
    // header lines that start with '#'. Timestamps are dropped with the other fields, so equal
    // lists mean equal content in the same order, whatever the timing.
    const ProcessResult result =
        RunProcess({FFMPEG, "-v", "error", "-i", file.string(), "-map", stream, "-f", muxer, "-"});
    EXPECT_EQ(result.exitCode, 0) << Describe(result);
    std::vector<std::string> digests;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#') {
            // The md5 muxer prints a single "MD5=..." line without a comma: rfind gives npos,
            // adding 1 wraps to 0 and the whole line is kept.
            digests.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return digests;
}

// The frame rows' intervals and the audio rows' sizes of an events.csv.
struct Timeline {
    // One fewer than there are frame rows, as the first has no predecessor.
    std::vector<std::int64_t> frameIntervalsUs;
    std::vector<std::int64_t> audioBytes;
    // "frame", "skipped" and "decode_error" in their order.
    std::vector<std::string> videoKinds;
};

// Reads the first four columns, which are kind, time stamp, duration and size in bytes, and
// ignores any after them. A frame row without a numeric stamp, or an audio row without a numeric
// size, makes stoll throw.
Timeline ReadTimeline(const fs::path& events)
{
    std::ifstream stream(events);
    Timeline timeline;
    std::string line;
    // The header row.
    std::getline(stream, line);
    // Updated by frame rows alone, so an interval spans the skipped or undecodable ones between
    // two frames: a frame at 1000, a skip at 5000 and a frame at 17667 give one interval of 16667.
    std::optional<std::int64_t> previous;
    while (std::getline(stream, line)) {
        std::istringstream fields(line);
        std::string kind;
        std::string stamp;
        std::string duration;
        std::string bytes;
        std::getline(fields, kind, ',');
        std::getline(fields, stamp, ',');
        std::getline(fields, duration, ',');
        std::getline(fields, bytes, ',');
        if (kind == "frame") {
            const std::int64_t now = std::stoll(stamp);
            if (previous) {
                timeline.frameIntervalsUs.push_back(now - *previous);
            }
            previous = now;
        } else if (kind == "audio") {
            timeline.audioBytes.push_back(std::stoll(bytes));
        }
        if (kind == "frame" || kind == "skipped" || kind == "decode_error") {
            timeline.videoKinds.push_back(kind);
        }
    }
    return timeline;
}

class ReplayRoundTripTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (PLUGIN.empty()) {
            GTEST_SKIP() << "the back end is not built";
        }
        // mkdtemp replaces the six X's in place, which is why it needs a writable string and why
        // `pattern` holds the real name afterwards.
        std::string pattern = (fs::path(testing::TempDir()) / "koros-replay-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
    }
    void TearDown() override
    {
        // TearDown also runs after a skip, when `directory` is still empty and there is nothing to
        // remove. The error code keeps a failed removal from throwing.
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // `arguments` starts with the global options, such as --device-source or --replay, followed by
    // the command and its own options. It is taken by value because the program and the plugin are
    // put in front of it.
    ProcessResult Host(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {PROGRAM, "--plugin", PLUGIN});
        return RunProcess(arguments, ENVIRONMENT);
    }

    fs::path directory;
};

TEST_F(ReplayRoundTripTest, ARecordingOfAReplayHasTheSameFramesIntervalsSkipsAndSound)
{
#ifdef KOROS_CAPTURE_E2E_TIMING_UNCHECKED
    GTEST_SKIP() << "under the thread checker the recording of the replay falls behind and drops frames, at 1x and "
                    "as fast as it takes them; the replay's own threads are checked by platform_replay_tests";
#endif
    // The steps build on each other: record, add events to the recording, replay it into a second
    // one, compare. ASSERT guards the results that later steps read.
    const fs::path first = directory / "first";
    const ProcessResult recorded =
        Host({"--device-source", "simulated", "record", "--video", "sim-camera-0", "--size", "160x120", "--fps", "60",
              "--audio", "sim-microphone-0", "--duration", "2", "--video-codec", "ffv1", "--out", first.string()});
    ASSERT_EQ(recorded.exitCode, 0) << Describe(recorded);
    const nlohmann::json devices = ReadJson(first / "devices.json");
    ASSERT_TRUE(devices.is_object());
    EXPECT_EQ(devices["schemaVersion"], 1);
    EXPECT_EQ(devices["files"]["recording"], "capture.mkv");
    // The checks below use the camera at index 0 and the microphone at index 1.
    ASSERT_EQ(devices["devices"].size(), 2u) << devices.dump();
    EXPECT_EQ(devices["devices"][0]["id"], "sim-camera-0");
    EXPECT_EQ(devices["devices"][1]["id"], "sim-microphone-0");
    // What the list leaves out and a replayed format needs: the simulated camera's anamorphic 720x480, the
    // microphone's stereo 16-bit samples (platform/README.md).
    const auto setting = [&devices](std::size_t device, const std::string& name) {
        // Finds the first setting whose name contains the text.
        for (const auto& candidate : devices["devices"][device]["settings"]) {
            if (candidate["name"].get<std::string>().find(name) != std::string::npos) {
                return candidate;
            }
        }
        // Looking up a key in this null value gives null again, so a missing setting fails the
        // comparison instead of throwing.
        return nlohmann::json();
    };
    EXPECT_EQ(setting(0, "720x480")["pixelAspect"], "10/11");
    EXPECT_EQ(setting(0, "640x480")["pixelAspect"], "1/1");
    EXPECT_EQ(setting(1, "48000 Hz")["channelLayout"], 2);
    EXPECT_EQ(setting(1, "48000 Hz")["sampleFormat"], 3);
    // A camera has no sound format and a microphone no picture format; both are written as JSON
    // null, not left out.
    EXPECT_EQ(devices["devices"][0]["recorded"]["audio"], nullptr);
    EXPECT_EQ(devices["devices"][1]["recorded"]["video"], nullptr);

    // As if the camera had skipped two frames and sent one it could not decode: rows between frames.
    {
        // The whole file is rebuilt in memory and written back over itself.
        std::ifstream in(first / "events.csv");
        std::ostringstream edited;
        std::string line;
        int frames = 0;
        while (std::getline(in, line)) {
            edited << line << "\n";
            // `++frames` comes first in the condition, so it counts every frame row exactly once;
            // the rows are added after frames 10, 30 and 50.
            if (line.rfind("frame,", 0) == 0 && (++frames == 10 || frames == 30 || frames == 50)) {
                // "frame," is 6 characters long, so the stamp runs from there to the next comma.
                // From "frame,1000000,..." comes the row "skipped,1004000,,0,". At 60 frames a
                // second the next frame is about 16667 microseconds away, so 4000 stays between
                // the two and the rows remain in time order.
                const std::int64_t stamp = std::stoll(line.substr(6, line.find(',', 6) - 6));
                edited << (frames == 50 ? "decode_error," : "skipped,") << stamp + 4000 << ",,0,\n";
            }
        }
        // The same path is opened for writing next, which truncates it.
        in.close();
        std::ofstream(first / "events.csv") << edited.str();
    }

    // Longer than the first, so that every replayed frame reaches the file before the recording stops.
    const fs::path second = directory / "second";
    // The replayed devices are addressed by their old IDs with "replay:" in front; size and rate
    // are the recorded ones, so no scaling comes into play.
    const ProcessResult replayed = Host({"--replay", first.string(), "record", "--video", "replay:sim-camera-0",
                                         "--size", "160x120", "--fps", "60", "--audio", "replay:sim-microphone-0",
                                         "--duration", "2.4", "--video-codec", "ffv1", "--out", second.string()});
    ASSERT_EQ(replayed.exitCode, 0) << Describe(replayed);

    // The replayed devices are described as the recorded ones were, under their replay IDs.
    const nlohmann::json again = ReadJson(second / "devices.json");
    ASSERT_TRUE(again.is_object());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again["devices"][i]["id"], "replay:" + devices["devices"][i]["id"].get<std::string>());
        EXPECT_EQ(again["devices"][i]["name"], devices["devices"][i]["name"]);
        EXPECT_EQ(again["devices"][i]["settings"], devices["devices"][i]["settings"]);
        EXPECT_EQ(again["devices"][i]["recorded"], devices["devices"][i]["recorded"]);
    }

    const std::vector<std::string> frames = DecodedDigests(first / "capture.mkv", "0:v", "framemd5");
    // Two seconds at 60 a second make about 120. This also shows that frame 50, the last place
    // edited above, existed, and keeps two empty lists from comparing as equal.
    ASSERT_GE(frames.size(), 100u);
    // The vectors must agree in length too, so a lost or doubled frame fails as well as a changed
    // one.
    EXPECT_EQ(DecodedDigests(second / "capture.mkv", "0:v", "framemd5"), frames);
    EXPECT_EQ(DecodedDigests(second / "capture.mkv", "0:a", "md5"),
              DecodedDigests(first / "capture.mkv", "0:a", "md5"));

    const Timeline original = ReadTimeline(first / "events.csv");
    const Timeline replay = ReadTimeline(second / "events.csv");
    EXPECT_EQ(replay.audioBytes, original.audioBytes);
    EXPECT_EQ(replay.videoKinds, original.videoKinds) << "skipped frames and decode errors at their places";
    // Has to end the test on a difference, since the loop below indexes both lists with the length
    // of one.
    ASSERT_EQ(replay.frameIntervalsUs.size(), original.frameIntervalsUs.size());
    // Frame by frame the replay keeps the recorded interval; a moment the machine was busy while one of the
    // two ran moves one frame, which the 99th percentile of each recording's intervals leaves out.
    std::vector<std::int64_t> differences;
    for (std::size_t i = 0; i < original.frameIntervalsUs.size(); ++i) {
        differences.push_back(std::abs(replay.frameIntervalsUs[i] - original.frameIntervalsUs[i]));
    }
    std::sort(differences.begin(), differences.end());
    // The list is sorted, so its middle element is the median: about half of the intervals must be
    // within one millisecond of the recorded ones, and single outliers do not matter.
    EXPECT_LE(differences[differences.size() / 2], 1000) << "median of the frame interval differences, microseconds";
    const nlohmann::json firstIntervals = ReadJson(first / "summary.json")["frameIntervalUs"];
    const nlohmann::json secondIntervals = ReadJson(second / "summary.json")["frameIntervalUs"];
    ASSERT_TRUE(firstIntervals.is_object() && secondIntervals.is_object());
#ifndef KOROS_CAPTURE_E2E_TAIL_UNCHECKED
    EXPECT_NEAR(secondIntervals["p99"].get<double>(), firstIntervals["p99"].get<double>(), 2000)
        << "p99 of the frame intervals, microseconds";
#endif
    // The mean catches what the median allows: a replay that runs slightly too fast or too slow
    // throughout. 200 microseconds are about 1.2 percent of a 16667 microsecond interval.
    EXPECT_NEAR(secondIntervals["mean"].get<double>(), firstIntervals["mean"].get<double>(), 200);
}

// A camera recorded at 640x480 and recorded again at its other settings: whole pictures of each, the
// recorded ones scaled as ffmpeg scales them with the same swscale flags, bit for bit, and no decode error.
TEST_F(ReplayRoundTripTest, AReplayAtAnotherSettingRecordsTheFramesScaledToIt)
{
#ifdef KOROS_CAPTURE_E2E_TIMING_UNCHECKED
    GTEST_SKIP() << "under the thread checker both recordings fall behind and drop frames, so not every frame can be "
                    "compared; the replay's scaling is checked by platform_replay_tests";
#endif
    const fs::path first = directory / "first";
    const ProcessResult recorded =
        Host({"--device-source", "simulated", "record", "--video", "sim-camera-0", "--size", "640x480", "--fps",
              "30", "--frames", "20", "--video-codec", "ffv1", "--out", first.string()});
    ASSERT_EQ(recorded.exitCode, 0) << Describe(recorded);
    const std::vector<std::string> frames = DecodedDigests(first / "capture.mkv", "0:v", "framemd5");
    // The recording ends by frame count here, so the number is exact.
    ASSERT_EQ(frames.size(), 20u);
    // Smaller (which the host once got cropped) and larger and anamorphic (which it got as decode errors).
    for (const std::string size : {"160x120", "720x480"}) {
        // Adds the size to the messages of failures inside the loop.
        SCOPED_TRACE(size);
        const fs::path again = directory / size;
        // Both limits are given: 20 frames are wanted, and five seconds bound a replay that
        // delivers fewer.
        const ProcessResult replayed =
            Host({"--replay", first.string(), "record", "--video", "replay:sim-camera-0", "--size", size,
                  "--frames", "20", "--duration", "5", "--video-codec", "ffv1", "--out", again.string()});
        ASSERT_EQ(replayed.exitCode, 0) << Describe(replayed);
        const std::vector<std::string> kinds = ReadTimeline(again / "events.csv").videoKinds;
        EXPECT_FALSE(kinds.empty());
        // Equal counts mean that every video row is a plain frame.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "frame"), static_cast<std::ptrdiff_t>(kinds.size()))
            << "a skipped frame or decode error";
        const std::string width = size.substr(0, size.find('x'));
        const std::string height = size.substr(size.find('x') + 1);
        // The expected pictures: ffmpeg scales the first recording directly. Both this and the
        // second recording are converted to bgra before hashing, because digests can be compared
        // only for the same pixel layout.
        const ProcessResult scaled =
            RunProcess({FFMPEG, "-v", "error", "-i", (first / "capture.mkv").string(), "-vf",
                        "scale=" + width + ":" + height + ":flags=bicubic+accurate_rnd+bitexact", "-pix_fmt", "bgra",
                        "-f", "framemd5", "-"});
        ASSERT_EQ(scaled.exitCode, 0) << Describe(scaled);
        const ProcessResult decoded = RunProcess(
            {FFMPEG, "-v", "error", "-i", (again / "capture.mkv").string(), "-pix_fmt", "bgra", "-f", "framemd5", "-"});
        ASSERT_EQ(decoded.exitCode, 0) << Describe(decoded);
        // Keeps the last field of each line, as DecodedDigests does; that function cannot be used
        // here because it passes neither a filter nor a pixel format.
        const auto digests = [](const std::string& framemd5) {
            std::vector<std::string> found;
            std::istringstream lines(framemd5);
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line[0] != '#') {
                    found.push_back(line.substr(line.rfind(',') + 1));
                }
            }
            return found;
        };
        const std::vector<std::string> expected = digests(scaled.out);
        const std::vector<std::string> found = digests(decoded.out);
        ASSERT_FALSE(found.empty());
        // Compares the number of frames as well, so all 20 have to be there.
        EXPECT_EQ(found, expected);
        // Equal pictures alone would not tell who scaled them; the log shows that the replay did.
        std::ifstream log(again / "koros-capture.log");
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_THAT(text, HasSubstr("frames are scaled from 640x480 to " + size));
    }
}

TEST_F(ReplayRoundTripTest, AFolderItCannotReplayIsSaidAndOffersNoDevice)
{
    // A folder that does not exist counts as a wrong command line and gives 2, while the damaged
    // one below is accepted as an argument and fails with 1.
    const ProcessResult missing = Host({"--replay", (directory / "none").string(), "devices"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_THAT(missing.err, HasSubstr("no such recording folder"));

    fs::create_directories(directory / "damaged");
    // The JSON breaks off inside the array. The temporary stream is closed at the end of this
    // statement, so the text is on disk before the program starts.
    std::ofstream(directory / "damaged" / "devices.json") << "{\"schemaVersion\": 1, \"devices\": [";
    // Said on a quiet terminal too, and a failure rather than an empty list.
    const ProcessResult damaged = Host({"--replay", (directory / "damaged").string(), "devices"});
    EXPECT_EQ(damaged.exitCode, 1) << Describe(damaged);
    EXPECT_THAT(damaged.out, HasSubstr("No capture devices"));
    EXPECT_THAT(damaged.err, HasSubstr("the device source reported: Replay: "));
    EXPECT_THAT(damaged.err, HasSubstr("devices.json is not JSON"));
    // The same folder with a command that needs a device: the reason from the device source has to
    // reach this error too.
    const ProcessResult recording = Host({"--replay", (directory / "damaged").string(), "record", "--duration", "1",
                                          "--out", (directory / "out").string()});
    EXPECT_EQ(recording.exitCode, 1) << Describe(recording);
    EXPECT_THAT(recording.err, AllOf(HasSubstr("there is no capture device to record from (the device source reported: "),
                                     HasSubstr("devices.json is not JSON")));
    // The refusal comes before a recording file is created.
    EXPECT_FALSE(fs::exists(directory / "out" / "capture.mkv"));

    // The folder exists, so the refusal comes from the two options contradicting each other.
    const ProcessResult other = Host({"--device-source", "simulated", "--replay", directory.string(), "devices"});
    EXPECT_EQ(other.exitCode, 2);
    EXPECT_THAT(other.err, HasSubstr("--replay needs the replay device source"));
}

} // namespace
} // namespace KorosCapture
