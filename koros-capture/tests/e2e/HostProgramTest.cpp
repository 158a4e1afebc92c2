/*
 * Runs the koros-capture program as a child process and judges it from outside, by its exit
 * status, its printed text and the files it leaves. Tests reach it mostly through RunHost, which
 * picks the real back end with simulated devices, or RunFake, which loads a fake back end whose
 * behaviour a mode variable selects; both end in RunProcess. Recordings go into a temporary
 * directory that the fixture makes before a test and removes after it. ExpectConsistentRecording
 * then holds a finished recording's summary, event rows and report against each other and against
 * ffprobe. The parametrized suites derive from the same fixture and feed it tables of cases.
 */
#include "ProcessRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <string.h>

namespace KorosCapture {
namespace {

using Testing::InterruptPlan;
using Testing::ProcessResult;
using Testing::RunProcess;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

const std::string PROGRAM = KOROS_CAPTURE_PROGRAM;
// May be empty, in which case HostProgramTest::SetUp skips the test instead of running the program
// without a back end.
const std::string PLUGIN = KOROS_CAPTURE_PLUGIN;
const std::string FAKE_BACKEND = KOROS_CAPTURE_FAKE_BACKEND;

// The simulated platform's default devices, whatever the calling shell has set; the simulation itself is
// chosen on the command line (HostCommand).
const std::map<std::string, std::string> SIMULATED = {
    {"KOROS_DEVICE_SOURCE", ""}, {"KOROS_SIMULATED_DEVICES", ""}, {"KOROS_SIMULATED_HOTPLUG", ""}};

// Takes the base environment by value, so the shared SIMULATED map stays as it is. Entries of
// `more` win over entries of the same name: With(SIMULATED, {{"KOROS_SIMULATED_HOTPLUG", "1.5"}})
// still has three variables, two empty and the hot-plug one now "1.5".
std::map<std::string, std::string> With(std::map<std::string, std::string> environment,
                                        const std::map<std::string, std::string>& more)
{
    for (const auto& [name, value] : more) {
        environment[name] = value;
    }
    return environment;
}

// The program's path is element 0, which a test may replace to run another copy of it. The back
// end and device source stand before the caller's arguments because they belong to the program,
// not to a command, so `arguments` may itself begin with such options, e.g. "-q", before the
// command's name.
std::vector<std::string> HostCommand(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {PROGRAM, "--plugin", PLUGIN, "--device-source", "simulated"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// The usual way to run the program: the real back end with simulated devices. The environment
// defaults to SIMULATED, so a test that needs a variable passes With(SIMULATED, ...) rather than a
// fresh map, which would lose the emptied ones. Without an interrupt plan the program has to end
// on its own, through a duration, a frame count or an error.
ProcessResult RunHost(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment = SIMULATED,
                  const std::optional<InterruptPlan>& interrupt = std::nullopt)
{
    return RunProcess(HostCommand(arguments), environment, interrupt);
}

// Loads the fake back end instead of the real one, and so names no device source. The mode travels
// in an environment variable; an empty mode is the well-behaved one, which records normally and
// exits with 0.
ProcessResult RunFake(const std::string& mode, std::vector<std::string> arguments)
{
    std::vector<std::string> command = {PROGRAM, "--plugin", FAKE_BACKEND};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command, {{"KOROS_CAPTURE_FAKE_MODE", mode}});
}

// Text for assertion messages: with the status and both streams in it, a failed run in a child
// process can be understood from the test's log alone.
std::string Describe(const ProcessResult& result)
{
    return "exit " + std::to_string(result.exitCode) + "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

nlohmann::json Probe(const std::filesystem::path& file)
{
    // With -count_frames ffprobe decodes the streams and reports nb_read_frames, the number of
    // frames it could really read, so callers compare the summary with the media itself and not
    // with a figure from the file's header.
    const ProcessResult probe = RunProcess(
        {KOROS_FFPROBE, "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file.string()});
    EXPECT_EQ(probe.exitCode, 0) << Describe(probe);
    // Parsing with exceptions turned off yields a discarded value for broken output. The exit
    // status is checked with EXPECT because a function that returns a value cannot use ASSERT;
    // callers check is_discarded when they want to stop early.
    return nlohmann::json::parse(probe.out, nullptr, false);
}

// A missing, empty or half-written file gives a discarded value instead of an exception. Look at
// is_discarded before indexing the result, because operator[] with a key throws on a discarded
// value.
nlohmann::json ReadJson(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    return nlohmann::json::parse(stream, nullptr, false);
}

// Splits on commas alone, with no quoting, which suffices for rows of kinds and numbers. A file
// that cannot be opened gives no rows, so callers first assert that there are some.
std::vector<std::vector<std::string>> ReadCsv(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(stream, line)) {
        std::vector<std::string> fields;
        std::stringstream fieldStream(line);
        std::string field;
        while (std::getline(fieldStream, field, ',')) {
            fields.push_back(field);
        }
        // std::getline reports no field after a final comma, so an empty last column has to be
        // added by hand. A row like "skipped,100,,0," yields four fields from the loop and the
        // fifth, an unknown arrival, from here; without it the checks for five columns would fail
        // on valid rows.
        if (!line.empty() && line.back() == ',') {
            fields.emplace_back();
        }
        rows.push_back(fields);
    }
    return rows;
}

// The devices of `devices --json`, which carries the schema's version beside them.
nlohmann::json DevicesOf(const ProcessResult& result)
{
    const nlohmann::json printed = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_TRUE(printed.is_object()) << result.out;
    // json::value throws on anything but an object, so other output becomes an empty array here.
    // The failure is already recorded above, and the callers' checks on the number of devices then
    // fail in the ordinary way.
    if (!printed.is_object()) {
        return nlohmann::json::array();
    }
    EXPECT_EQ(printed.value("schemaVersion", 0), 1);
    return printed.value("devices", nlohmann::json::array());
}

// Gives each test a fresh directory of its own, so that tests can reuse folder names such as
// "quiet" and run side by side without meeting each other's files.
class HostProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (PLUGIN.empty()) {
            // A skip in SetUp keeps the test's body from running, but TearDown still runs, then
            // with an empty `directory`, for which remove_all does nothing.
            GTEST_SKIP() << "the back end is not built";
        }
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "koros-capture-e2e-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer, and `directory` may only be taken from `pattern` afterwards. The length does not
        // change, which keeps the string valid.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The overload with an error code does not throw, so a leftover that cannot be removed
        // does not turn a passed test into a failed one.
        std::filesystem::remove_all(directory, ignored);
    }

    std::filesystem::path directory;
};

// Finds the first stream of the given type. The result refers into `probe`, so it must not outlive
// it: a caller that passes a temporary, as in StreamOfType(Probe(file), "video"), has to copy the
// value or use it up within the same statement.
const nlohmann::json& StreamOfType(const nlohmann::json& probe, const std::string& type)
{
    for (const nlohmann::json& stream : probe["streams"]) {
        if (stream["codec_type"] == type) {
            return stream;
        }
    }
    // Static because the function returns a reference: a local value would be gone by the time the
    // caller reads it. The missing stream itself is reported as a failure on the next line.
    static const nlohmann::json none;
    ADD_FAILURE() << "no " << type << " stream";
    return none;
}

// The files of a finished recording agree with each other and with what ffprobe finds.
void ExpectConsistentRecording(const std::filesystem::path& out, double frameRate, bool withAudio)
{
    // A running recording writes these under names ending in ".part" and they get their final
    // names when it is finished, so a leftover ".part" means that the end of the recording was not
    // carried through.
    for (const char* name : {"capture.mkv", "events.csv", "summary.json", "report.html"}) {
        EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
        EXPECT_FALSE(std::filesystem::exists(out / (std::string(name) + ".part"))) << name;
    }
    const nlohmann::json summary = ReadJson(out / "summary.json");
    // ASSERT leaves only this function, not the test that called it. A test that goes on after the
    // call must therefore not rely on the files having been readable.
    ASSERT_FALSE(summary.is_discarded());
    const nlohmann::json probe = Probe(out / "capture.mkv");
    ASSERT_FALSE(probe.is_discarded());
    EXPECT_EQ(probe["format"]["format_name"], "matroska,webm");
    ASSERT_EQ(probe["streams"].size(), withAudio ? 2u : 1u);
    // The file's length as ffprobe reads it, its last frame's duration included.
    EXPECT_NEAR(summary["written"]["seconds"].get<double>(), std::stod(probe["format"]["duration"].get<std::string>()),
                0.0015);

    const nlohmann::json& video = StreamOfType(probe, "video");
    EXPECT_EQ(video["width"], summary["video"]["width"]);
    EXPECT_EQ(video["height"], summary["video"]["height"]);
    // ffprobe prints its frame counts as JSON strings, hence the conversion before they can be
    // compared with the summary's numbers.
    const long long decoded = std::stoll(video["nb_read_frames"].get<std::string>());
    EXPECT_EQ(decoded, summary["written"]["videoFrames"].get<long long>());
    const double expected = frameRate * summary["recordedSeconds"].get<double>();
    // The count depends on how punctual the machine is, so 15 percent either way is allowed, and
    // never less than three frames. At 30 fps for 1.5 s, 45 frames are expected and 6.75 may be
    // missing or extra; for 10 expected frames 15 percent would be just 1.5, so the three apply.
    EXPECT_NEAR(static_cast<double>(decoded), expected, std::max(3.0, expected * 0.15));

    // events.csv has one row per event and adds up to the summary.
    const auto rows = ReadCsv(out / "events.csv");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"kind", "timestamp_us", "duration_us", "bytes", "arrival_us"}));
    std::map<std::string, long long> counts;
    long long audioBytes = 0;
    long long previousFrame = 0;
    // Row 0 is the header, which has been compared already. One pass gathers the count of each
    // kind and the audio bytes and checks the order of the frames' stamps.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 5u) << "row " << i;
        ++counts[rows[i][0]];
        if (rows[i][0] == "audio") {
            audioBytes += std::stoll(rows[i][3]);
        }
        if (rows[i][0] == "frame" || rows[i][0] == "audio") {
            EXPECT_FALSE(rows[i][4].empty()) << "row " << i << " has its arrival";
        }
        if (rows[i][0] == "frame") {
            const long long stamp = std::stoll(rows[i][1]);
            // Strictly greater, so two frames with the same stamp fail too. Starting from 0 also
            // demands that the first stamp is positive. Rows of other kinds are left out of the
            // comparison, since audio is stamped on its own course.
            EXPECT_GT(stamp, previousFrame) << "frame stamps increase";
            previousFrame = stamp;
        }
    }
    // Reading a kind that never occurred inserts it with 0, so a recording without skipped frames
    // or decode errors is compared with 0 and needs no special case.
    EXPECT_EQ(counts["frame"], summary["frames"].get<long long>());
    EXPECT_EQ(counts["skipped"], summary["skipped"].get<long long>());
    EXPECT_EQ(counts["decode_error"], summary["decodeErrors"].get<long long>());
    EXPECT_EQ(counts["audio"], summary["audioBuffers"].get<long long>());
    EXPECT_EQ(counts["dropped"], summary["droppedByHost"]["videoFrames"].get<long long>());
    if (withAudio) {
        const nlohmann::json& audio = StreamOfType(probe, "audio");
        EXPECT_EQ(audio["codec_name"], "pcm_s16le");
        EXPECT_EQ(audio["sample_rate"], std::to_string(summary["audio"]["sampleRate"].get<int>()));
        EXPECT_EQ(audio["channels"], summary["audio"]["channels"]);
        // The track is 16-bit PCM, two bytes per sample and channel. At 48000 Hz in stereo that is
        // 192000 bytes a second, so 288000 bytes in the audio rows make 1.5 s.
        const double seconds = static_cast<double>(audioBytes) /
                               (2.0 * summary["audio"]["sampleRate"].get<int>() * summary["audio"]["channels"].get<int>());
        // The first comparison is arithmetic on the same buffers and leaves room for rounding
        // alone. The second sets media time against the session's time, where buffers cut off at
        // the start or the end may cost up to a quarter of a second.
        EXPECT_NEAR(summary["audioSeconds"].get<double>(), seconds, 1e-6);
        EXPECT_NEAR(seconds, summary["recordedSeconds"].get<double>(), 0.25);
    }
    // The tracks are named after their devices and played by default; the file is dated.
    EXPECT_EQ(video["tags"].value("title", ""), summary["video"]["deviceName"]);
    EXPECT_EQ(video["disposition"].value("default", 0), 1);
    if (withAudio) {
        EXPECT_EQ(StreamOfType(probe, "audio")["tags"].value("title", ""), summary["audio"]["deviceName"]);
    }
    EXPECT_THAT(probe["format"]["tags"].value("creation_time", ""), testing::MatchesRegex("20[0-9-]+T[0-9:.]+Z"));

    // The page has to carry its plots and at least one embedded picture, which shows that it was
    // rendered from real data and not just created.
    std::ifstream report(out / "report.html");
    const std::string html((std::istreambuf_iterator<char>(report)), {});
    EXPECT_THAT(html, AllOf(HasSubstr("<svg"), HasSubstr("data:image/png;base64,"),
                            HasSubstr("Time stamps against arrival"), HasSubstr("Clock drift")));
}

TEST_F(HostProgramTest, DevicesJsonListsTheSimulatedSet)
{
    const ProcessResult result = RunHost({"devices", "--json"});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    const nlohmann::json devices = DevicesOf(result);
    ASSERT_EQ(devices.size(), 3u);
    // The capture type is a set of bits: 4 for video, 2 for audio, and 6 for the muxed card that
    // has both. The order counts as well, since the loop compares by position and other tests name
    // devices by that index.
    const std::vector<std::tuple<std::string, std::string, int, std::string>> expected = {
        {"sim-camera-0", "Simulated Camera", 4, "video"},
        {"sim-muxed-0", "Simulated Capture Card", 6, "audio+video"},
        {"sim-microphone-0", "Simulated Microphone", 2, "audio"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [id, name, type, kinds] = expected[i];
        const nlohmann::json& device = devices[i];
        EXPECT_EQ(device["id"], id);
        EXPECT_EQ(device["name"], name);
        EXPECT_EQ(device["captureType"], type);
        EXPECT_EQ(device["kinds"], kinds);
        ASSERT_FALSE(device["settings"].empty()) << id;
        for (std::size_t s = 0; s < device["settings"].size(); ++s) {
            const nlohmann::json& setting = device["settings"][s];
            // A setting's index is its place in the list, the number that a command line writes
            // after the colon, as in "sim-camera-0:3".
            EXPECT_EQ(setting["index"], s);
            EXPECT_TRUE(setting["name"].is_string());
            // A setting may offer only what its device has: on the muxed card, 4 & 6 and 2 & 6 are
            // both non-zero, while an audio setting on the camera gives 2 & 4 = 0 and fails.
            EXPECT_NE(setting["captureType"].get<int>() & type, 0) << id << " setting " << s;
            EXPECT_EQ(setting["kinds"], setting["captureType"] == 4 ? "video" : "audio") << id << " setting " << s;
            if (setting["captureType"] == 4) {
                double previous = 0;
                for (const nlohmann::json& rate : setting["frameRates"]) {
                    const std::string text = rate.get<std::string>();
                    const std::size_t slash = text.find('/');
                    ASSERT_NE(slash, std::string::npos) << text;
                    // Rates are fractions written as text and have to be compared by value:
                    // "30000/1001" is about 29.97 and belongs before "30/1", though its numerator
                    // is far larger. Strict ascent also rules out a rate listed twice.
                    const double value = std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
                    EXPECT_GT(value, previous) << "rates ascend: " << setting["frameRates"];
                    previous = value;
                }
            }
        }
    }
    // The camera offers the simulated sizes, each once after duplicate removal.
    std::vector<std::string> names;
    for (const nlohmann::json& setting : devices[0]["settings"]) {
        names.push_back(setting["name"]);
    }
    // A superset check, so the camera may gain further sizes without breaking this test.
    EXPECT_THAT(names, testing::IsSupersetOf({"640x480", "1280x720", "1920x1080", "720x480"}));
    const nlohmann::json& microphone = devices[2]["settings"];
    EXPECT_EQ(microphone[0]["sampleRate"], 48000);
    EXPECT_EQ(microphone[0]["channels"], 2);
}

TEST_F(HostProgramTest, DeviceSetFollowsThePlatformSetting)
{
    // The variable gives a number per kind of device: two cameras get consecutive ids, and a kind
    // set to 0 disappears from the list.
    const ProcessResult result = RunHost({"devices", "--json"},
                                     With(SIMULATED, {{"KOROS_SIMULATED_DEVICES", "camera=2;microphone=0;muxed=0"}}));
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    const nlohmann::json devices = DevicesOf(result);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["id"], "sim-camera-0");
    EXPECT_EQ(devices[1]["id"], "sim-camera-1");

    // This run uses the plain SIMULATED environment, with the device variable empty, so the
    // default set is back, the muxed card included.
    const ProcessResult table = RunHost({"devices"});
    ASSERT_EQ(table.exitCode, 0) << Describe(table);
    EXPECT_THAT(table.out, AllOf(HasSubstr("ID"), HasSubstr("KINDS"), HasSubstr("sim-muxed-0"),
                                 HasSubstr("Simulated Capture Card"), HasSubstr("audio+video")));
}

// The option sets the platform's own setting, the old name still does, and without either the program
// leaves the platform's choice alone.
TEST_F(HostProgramTest, DeviceSourceComesFromTheOptionOrThePlatformSetting)
{
    struct Choice {
        std::vector<std::string> command;
        std::string setting;
    };
    // One case per way of choosing: the old option name, the platform's variable without any
    // option, and the option against a variable that says otherwise. In the last one the option
    // has to win, or the simulated camera would not be first in the list.
    const std::vector<Choice> simulatedChoices = {
        {{PROGRAM, "--plugin", PLUGIN, "--backend", "simulated", "devices", "--json"}, ""},
        {{PROGRAM, "--plugin", PLUGIN, "devices", "--json"}, "simulated"},
        {{PROGRAM, "--plugin", PLUGIN, "--device-source", "simulated", "devices", "--json"}, "gstreamer"},
    };
    for (const Choice& choice : simulatedChoices) {
        const ProcessResult result = RunProcess(choice.command, With(SIMULATED, {{"KOROS_DEVICE_SOURCE", choice.setting}}));
        ASSERT_EQ(result.exitCode, 0) << Describe(result);
        const nlohmann::json devices = DevicesOf(result);
        ASSERT_FALSE(devices.empty()) << result.out;
        EXPECT_EQ(devices[0]["id"], "sim-camera-0") << testing::PrintToString(choice.command) << " " << choice.setting;
    }
    const ProcessResult help = RunProcess({PROGRAM, "--help"}, SIMULATED);
    // The old option name still works, as the first case above shows, but the help does not
    // mention it.
    EXPECT_THAT(help.out, AllOf(HasSubstr("--device-source"), Not(HasSubstr("--backend"))));
}

TEST_F(HostProgramTest, SettingsShowsWhatDevicesListsForOneDevice)
{
    const ProcessResult all = RunHost({"devices", "--json"});
    const ProcessResult one = RunHost({"settings", "sim-camera-0", "--json"});
    ASSERT_EQ(one.exitCode, 0) << Describe(one);
    nlohmann::json device = nlohmann::json::parse(one.out);
    EXPECT_EQ(device["schemaVersion"], 1);
    // The version belongs to the printed document and not to the device. Without it the object
    // must equal the entry that `devices` lists, so both commands describe a device alike.
    device.erase("schemaVersion");
    EXPECT_EQ(device, DevicesOf(all)[0]);

    const ProcessResult table = RunHost({"settings", "sim-camera-0"});
    ASSERT_EQ(table.exitCode, 0) << Describe(table);
    EXPECT_THAT(table.out, AllOf(HasSubstr("INDEX"), HasSubstr("640x480"), HasSubstr("fps 1, 30\n")));
}

TEST_F(HostProgramTest, RecordWritesAPlayableRecordingAndConsistentFiles)
{
    // Neither "new" nor "recording" exists yet, so the program has to create the whole path.
    const std::filesystem::path out = directory / "new" / "recording";
    const ProcessResult result = RunHost({"record", "--video", "sim-camera-0:3", "--audio", "sim-microphone-0",
                                      "--duration", "1.5", "--out", out.string(), "--json"});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    const nlohmann::json printed = nlohmann::json::parse(result.out);
    // With --json the program prints the summary it also saves. Comparing the parsed values makes
    // the order of keys and the indentation irrelevant.
    EXPECT_EQ(printed, ReadJson(out / "summary.json"));
    EXPECT_EQ(printed["video"]["width"], 640);
    EXPECT_EQ(printed["video"]["height"], 480);
    EXPECT_EQ(printed["video"]["frameRate"], "30/1");
    EXPECT_EQ(printed["stoppedBy"], "duration");
    EXPECT_GT(printed["firstFrameLatencyUs"].get<long long>(), 0);
    // At 30 fps two frames are 1,000,000 / 30 = 33,333 us apart. The median is used because a
    // single late frame hardly moves it, whereas it would move the mean.
    EXPECT_NEAR(printed["frameIntervalUs"]["p50"].get<double>(), 33'333, 5'000);
    ExpectConsistentRecording(out, 30.0, true);
    const nlohmann::json probe = Probe(out / "capture.mkv");
    EXPECT_EQ(StreamOfType(probe, "video")["codec_name"], "ffv1");
    EXPECT_EQ(StreamOfType(probe, "audio")["sample_rate"], "48000");
    EXPECT_EQ(StreamOfType(probe, "audio")["channels"], 2);
}

TEST_F(HostProgramTest, FpsChoosesTheCaptureRate)
{
    const std::filesystem::path out = directory / "slow";
    const ProcessResult result = RunHost({"record", "--video", "sim-camera-0:3", "--fps", "1", "--duration", "1.5",
                                      "--out", out.string(), "--json"});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    const nlohmann::json summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["video"]["frameRate"], "1/1");
    // At one frame a second, 1.5 s hold one or two frames, and a third is tolerated. Had --fps
    // been ignored and the setting's 30 fps been used, there would be about 45.
    EXPECT_GE(summary["frames"].get<int>(), 1);
    EXPECT_LE(summary["frames"].get<int>(), 3);
    // Naming a video device alone leaves audio out: the default microphone is not added, and the
    // file has a single stream.
    EXPECT_TRUE(summary["audio"].is_null());
    EXPECT_EQ(Probe(out / "capture.mkv")["streams"].size(), 1u);
}

TEST_F(HostProgramTest, InterruptFinishesCompleteFiles)
{
    // The plan waits for the program's "Recording into" line before its delay begins, so the
    // signal comes during the recording however long the start takes. The requested 30 s are far
    // above the 10 s allowed below, which shows that the interrupt and not the duration ended it.
    const std::filesystem::path out = directory / "interrupted";
    const ProcessResult result =
        RunHost({"record", "--video", "sim-camera-0:3", "--audio", "sim-microphone-0", "--duration", "30", "--out",
             out.string(), "--json"},
            SIMULATED, InterruptPlan{"Recording into", std::chrono::milliseconds(1000)});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    const nlohmann::json summary = ReadJson(out / "summary.json");
    EXPECT_EQ(summary["stoppedBy"], "interrupt");
    EXPECT_LT(summary["recordedSeconds"].get<double>(), 10.0);
    ExpectConsistentRecording(out, 30.0, true);
}

TEST_F(HostProgramTest, SnapshotSavesTheFirstFrameAsPng)
{
    const std::filesystem::path file = directory / "shots" / "first.png";
    const ProcessResult result = RunHost({"snapshot", "--video", "sim-camera-0:3", "--out", file.string()});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    // ffprobe reads a PNG as one video stream with the codec "png", so the same helper checks a
    // picture's type and size.
    const nlohmann::json probe = Probe(file);
    ASSERT_EQ(probe["streams"].size(), 1u);
    EXPECT_EQ(probe["streams"][0]["codec_name"], "png");
    EXPECT_EQ(probe["streams"][0]["width"], 640);
    EXPECT_EQ(probe["streams"][0]["height"], 480);

    // The same command again has to leave the existing picture alone. It exits with 1, the status
    // of a failed operation, not with the 2 of a wrong command line; with --force it succeeds.
    const ProcessResult again = RunHost({"snapshot", "--video", "sim-camera-0:3", "--out", file.string()});
    EXPECT_EQ(again.exitCode, 1) << Describe(again);
    EXPECT_THAT(again.err, HasSubstr("already exists; use --force"));
    EXPECT_EQ(RunHost({"snapshot", "--video", "sim-camera-0:3", "--out", file.string(), "--force"}).exitCode, 0);
}

// FFmpeg and the hundred-odd libraries it pulls in, its utility library included, are mapped only by the
// commands that encode: the dynamic loader's own account (LD_DEBUG=files) names every library a run loads.
TEST_F(HostProgramTest, OnlyTheCommandsThatEncodeLoadFfmpeg)
{
    std::map<std::string, std::string> environment = SIMULATED;
    // The dynamic loader writes its trace to standard error, so in this test `err` is mostly the
    // loader's text. That is why the searches below go through it and why failure messages leave
    // it out.
    environment["LD_DEBUG"] = "files";
    const auto loadsFfmpeg = [](const ProcessResult& result) {
        return result.err.find("libavcodec") != std::string::npos ||
               result.err.find("libavformat") != std::string::npos || result.err.find("libavutil") != std::string::npos;
    };
    const std::vector<std::vector<std::string>> quick = {
        {"devices", "--json"}, {"settings", "sim-camera-0", "--json"}, {"watch", "--for", "200ms"}, {"--help"}};
    for (const std::vector<std::string>& command : quick) {
        const ProcessResult result = RunHost(command, environment);
        EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(command);
        // Guards the check that follows: if the loader printed no trace, no FFmpeg library would
        // be found in it either, and the test would pass without having looked at anything.
        EXPECT_THAT(result.err, HasSubstr("file=")) << "the loader reported nothing";
        EXPECT_FALSE(loadsFfmpeg(result)) << testing::PrintToString(command);
    }
    const ProcessResult snapshot =
        RunHost({"snapshot", "--video", "sim-camera-0:3", "--out", (directory / "first.png").string()}, environment);
    ASSERT_EQ(snapshot.exitCode, 0) << snapshot.out;
    // The counterpart to the quick commands: a snapshot encodes a PNG, so the libraries have to
    // show up here. This also proves that the lambda recognises them in a real trace.
    EXPECT_TRUE(loadsFfmpeg(snapshot));
}

// A program whose recording module is missing still lists devices, and says why it cannot record.
TEST_F(HostProgramTest, WithoutItsRecordingModuleTheProgramSaysWhyItCannotRecord)
{
    // Copying the executable alone leaves its recording module behind, because the program looks
    // for koros-capture-recording.so in its own folder, as the expected message shows.
    const std::filesystem::path alone = directory / "bin" / "koros-capture";
    std::filesystem::create_directories(alone.parent_path());
    std::filesystem::copy_file(PROGRAM, alone);
    std::vector<std::string> devices = HostCommand({"devices", "--json"});
    // HostCommand puts PROGRAM first; exchanging that element runs the lone copy with otherwise
    // unchanged arguments.
    devices[0] = alone.string();
    const ProcessResult listed = RunProcess(devices, SIMULATED);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;

    std::vector<std::string> record = HostCommand({"record", "--duration", "1", "--out", (directory / "out").string()});
    record[0] = alone.string();
    const ProcessResult refused = RunProcess(record, SIMULATED);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, AllOf(HasSubstr("cannot load the recording code"),
                                   HasSubstr((alone.parent_path() / "koros-capture-recording.so").string())));
    // The module is needed before anything is written, so a refused recording does not even create
    // its output folder.
    EXPECT_FALSE(std::filesystem::exists(directory / "out"));
}

TEST_F(HostProgramTest, WatchPrintsSimulatedHotPlug)
{
    // With a period of 0.4 s the camera changes state at about 0.4, 0.8 and 1.2 s, three times
    // within 1.4 s. The test asks for two events or more, which leaves room for a slow machine.
    const ProcessResult result = RunHost({"watch", "--for", "1.4", "--simulate-hotplug", "0.4", "--json"});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    std::vector<nlohmann::json> events;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        events.push_back(nlohmann::json::parse(line));
    }
    // The camera is there from the start, so the first event is its disconnection.
    ASSERT_GE(events.size(), 2u) << result.out;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The states must alternate, starting with the disconnection: even positions are
        // disconnections and odd ones connections.
        EXPECT_EQ(events[i]["event"], i % 2 == 0 ? "disconnected" : "connected");
        EXPECT_EQ(events[i]["captureType"], 4);
        EXPECT_TRUE(events[i]["id"].is_string());
    }
}

// One wrong command line: its arguments, the exit status and pieces of text that must all appear
// on standard error. Status 2 stands for a wrong command line, 1 for a command line that is fine
// but cannot be carried out, such as a library that does not load.
struct BadInput {
    std::string name;
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> messages;

    // googletest finds this function by argument-dependent lookup and prints the case's name where
    // it would otherwise dump the object's bytes.
    friend void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }
};

class BadInputTest : public HostProgramTest, public testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, FailsWithItsStatusAndAClearMessage)
{
    std::vector<std::string> arguments = GetParam().arguments;
    for (std::string& argument : arguments) {
        // The table is built before any test has its directory, so it writes OUT as a placeholder.
        // Only the prefix is replaced and the rest is kept: "OUT.mp4" becomes
        // "<directory>/out.mp4" and "OUT/" keeps the slash that makes it a folder. The loop works
        // on a copy because the parameter is const.
        if (argument.rfind("OUT", 0) == 0) {
            argument = (directory / "out").string() + argument.substr(3);
        }
    }
    // Cases about the back end itself name their own library.
    const bool ownPlugin = std::find(arguments.begin(), arguments.end(), "--plugin") != arguments.end();
    // HostCommand would put its own --plugin and --device-source in front. A case that brings its
    // own library gets just the program's path, so what it leaves out, such as the device source,
    // really is absent.
    if (ownPlugin) {
        arguments.insert(arguments.begin(), PROGRAM);
    }
    const ProcessResult result = ownPlugin ? RunProcess(arguments, SIMULATED) : RunHost(arguments);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << Describe(result);
    for (const std::string& message : GetParam().messages) {
        EXPECT_THAT(result.err, HasSubstr(message)) << Describe(result);
    }
    // The usage line goes with status 2 alone, since a failed load is no mistake in how the
    // command was written.
    if (GetParam().exitCode == 2) {
        EXPECT_THAT(result.err, HasSubstr("Usage: koros-capture"));
    }
    // Errors belong on standard error; standard output stays empty, so a script that reads it
    // never takes a message for a result.
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_FALSE(std::filesystem::exists(directory / "out" / "capture.mkv"));
}

// The names become part of the test names, so they have to be unique and may hold only letters,
// digits and underscores. Messages quote the parts that help the user, such as the devices or
// rates on offer, so rewording one in the program means changing its case here.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    testing::Values(
        BadInput{"UnknownDevice", {"record", "--video", "nope", "--duration", "1", "--out", "OUT"}, 2,
                 {"unknown device \"nope\"", "sim-camera-0", "sim-muxed-0", "sim-microphone-0"}},
        BadInput{"UnknownSettingsDevice", {"settings", "nope"}, 2, {"unknown device \"nope\"", "sim-camera-0"}},
        BadInput{"SettingIndexOutOfRange", {"record", "--video", "sim-camera-0:99", "--duration", "1", "--out", "OUT"},
                 2, {"has no setting 99", "koros-capture settings sim-camera-0"}},
        BadInput{"RateNotListed",
                 {"record", "--video", "sim-camera-0:3", "--fps", "45", "--duration", "1", "--out", "OUT"}, 2,
                 {"frame rate 45 is not offered", "offered rates: 1, 30"}},
        BadInput{"MalformedRate", {"record", "--fps", "fast", "--duration", "1", "--out", "OUT"}, 2,
                 {"--fps \"fast\" is not a frame rate"}},
        BadInput{"VideoFromAMicrophone",
                 {"record", "--video", "sim-microphone-0", "--duration", "1", "--out", "OUT"}, 2,
                 {"cannot capture video"}},
        BadInput{"AudioFromACamera", {"record", "--audio", "sim-camera-0", "--duration", "1", "--out", "OUT"}, 2,
                 {"cannot capture audio"}},
        BadInput{"AudioSettingAsVideo",
                 {"record", "--video", "sim-muxed-0:99", "--duration", "1", "--out", "OUT"}, 2, {"has no setting 99"}},
        BadInput{"MalformedDuration", {"record", "--duration", "soon", "--out", "OUT"}, 2, {"is not a duration"}},
        BadInput{"DurationTooLong", {"record", "--duration", "25h", "--out", "OUT"}, 2,
                 {"--duration \"25h\" is longer than 24 hours, the longest allowed"}},
        BadInput{"MissingOutput", {"record", "--duration", "1"}, 2, {"--out"}},
        BadInput{"OptionAsOutput", {"record", "--duration", "1", "--out", "--force"}, 2,
                 {"--out needs a value", "write --out=--force if that is the value"}},
        BadInput{"OptionAsDevice", {"record", "--video", "--out", "OUT", "--duration", "1"}, 2,
                 {"--video needs a value", "\"--out\" looks like an option"}},
        BadInput{"UnknownOption", {"devices", "--colour"}, 2, {"--colour"}},
        BadInput{"AmbiguousName", {"settings", "simulated"}, 2,
                 {"\"simulated\" is part of the names of several devices", "0 sim-camera-0 (Simulated Camera)",
                  "2 sim-microphone-0 (Simulated Microphone)"}},
        BadInput{"NegativeSettingIndex", {"record", "--video", "sim-camera-0:-1", "--duration", "1", "--out", "OUT"}, 2,
                 {"\"-1\" is not a setting index of \"sim-camera-0\""}},
        BadInput{"SizeNotOffered", {"record", "--video", "camera", "--size", "800x600", "--duration", "1", "--out", "OUT"},
                 2, {"offers no 800x600 video setting", "1280x720, 720x480"}},
        BadInput{"MalformedSize", {"record", "--size", "720p", "--duration", "1", "--out", "OUT"}, 2,
                 {"--size \"720p\" is not a frame size"}},
        BadInput{"SizeAndIndex", {"snapshot", "--video", "0:1", "--size", "640x480", "--out", "OUT.png"}, 2,
                 {"--size and a setting index"}},
        BadInput{"NoFrames", {"record", "--frames", "0", "--out", "OUT"}, 2, {"--frames \"0\" is not a number of frames"}},
        BadInput{"FramesWithoutVideo", {"record", "--audio", "2", "--frames", "3", "--out", "OUT"}, 2,
                 {"--frames needs a video device"}},
        BadInput{"NothingLeft", {"record", "--no-video", "--no-audio", "--out", "OUT"}, 2, {"leave nothing to record"}},
        BadInput{"NoAudioButAudio", {"record", "--no-audio", "--audio", "2", "--out", "OUT"}, 2, {"contradict"}},
        BadInput{"OutputNotMatroska", {"record", "--frames", "3", "--output", "OUT.mp4"}, 2,
                 {"must name a Matroska file (NAME.mkv)"}},
        BadInput{"OutAndOutput", {"record", "--frames", "3", "--out", "OUT", "--output", "OUT.mkv"}, 2,
                 {"record needs one of --out DIR and --output FILE.mkv"}},
        BadInput{"SnapshotIntoAFolder", {"snapshot", "--video", "0", "--out", "OUT/", "--force"}, 2, {"is a folder; name the file"}},
        BadInput{"SnapshotAsJpeg", {"snapshot", "--video", "0", "--out", "OUT.jpg"}, 2, {"must end in .png"}},
        BadInput{"SnapshotToStdout", {"snapshot", "--video", "0", "--out", "-"}, 2, {"does not; name a FILE.png"}},
        BadInput{"MistypedCommand", {"rec", "--duration", "1"}, 2, {"unknown command \"rec\"; did you mean \"record\"?"}},
        BadInput{"UnknownCommand", {"dance"}, 2, {"unknown command \"dance\"; the commands are devices, settings"}},
        BadInput{"NoCommand", {"--json"}, 2, {"no command given; the commands are devices"}},
        BadInput{"HelpForAnUnknownCommand", {"help", "recrod"}, 2, {"did you mean \"record\"?"}},
        BadInput{"QuietAndVerbose", {"-q", "--log-level", "info", "devices"}, 2, {"--quiet cannot be combined"}},
        BadInput{"UnknownLogLevel", {"--log-level", "loud", "devices"}, 2, {"--log-level must be info, warning or error"}},
        BadInput{"UnknownCodec", {"record", "--duration", "1", "--out", "OUT", "--video-codec", "vp9"}, 2,
                 {"auto, ffv1, h264-lossless, h264 or rawvideo"}},
        BadInput{"HotplugWithoutSimulation",
                 {"--plugin", PLUGIN, "--device-source", "gstreamer", "watch", "--for", "1", "--simulate-hotplug", "1"},
                 2, {"needs the simulated device source"}},
        BadInput{"HotplugWithThePlatformsDefault", {"--plugin", PLUGIN, "watch", "--for", "1", "--simulate-hotplug", "1"},
                 2, {"needs the simulated device source"}},
        BadInput{"UnknownDeviceSource", {"--device-source", "nowhere", "devices"}, 2, {"--device-source", "nowhere"}},
        BadInput{"MissingBackEnd", {"--plugin", "/nonexistent/libKorosAVF.so", "devices"}, 1,
                 {"cannot load the capture back end", "No such file"}},
        BadInput{"NoRegistrator", {"--plugin", KOROS_CAPTURE_PELLIX, "devices"}, 1, {"has no Registrator entry"}}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST_F(HostProgramTest, OutputDirectoryThatCannotBeCreated)
{
    // A plain file stands where a folder is needed, so creating "file/out" fails for every user;
    // missing permissions would not stop root. The temporary stream is closed at the end of the
    // statement, so the file exists before the program starts.
    std::ofstream(directory / "file") << "x";
    const ProcessResult result = RunHost({"record", "--video", "sim-camera-0:3", "--duration", "1", "--out",
                                      (directory / "file" / "out").string()});
    EXPECT_EQ(result.exitCode, 1) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("cannot create the output directory"));
}

TEST_F(HostProgramTest, ExistingRecordingIsNeverOverwrittenSilently)
{
    // The duration is short and the fake back end delivers at once, because only what happens to
    // the files matters here. The first run has to succeed, or there would be nothing to protect.
    const std::filesystem::path out = directory / "kept";
    const std::vector<std::string> record = {"record", "--duration", "0.3", "--out", out.string()};
    ASSERT_EQ(RunFake("", record).exitCode, 0);
    // Size and summary are noted before the second run. Together they show that the refusal came
    // before either file was opened for writing, since opening a file to write it anew would
    // already have emptied it.
    const auto size = std::filesystem::file_size(out / "capture.mkv");
    const std::string summary = ReadJson(out / "summary.json").dump();

    const ProcessResult refused = RunFake("", record);
    EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
    EXPECT_THAT(refused.err, AllOf(HasSubstr("capture.mkv"), HasSubstr("already exist; use --force")));
    EXPECT_EQ(std::filesystem::file_size(out / "capture.mkv"), size);
    EXPECT_EQ(ReadJson(out / "summary.json").dump(), summary);

    std::vector<std::string> forced = record;
    forced.emplace_back("--force");
    EXPECT_EQ(RunFake("", forced).exitCode, 0);
}

// A way for the fake back end to fail before anything is recorded. `messages` must all be on
// standard error, and `absent` must not, which keeps stack traces and unhelpful fallback texts
// away from the user.
struct BackEndFailure {
    std::string mode;
    std::vector<std::string> messages;
    std::vector<std::string> absent;

    friend void PrintTo(const BackEndFailure& failure, std::ostream* out) { *out << failure.mode; }
};

class BackEndFailureTest : public HostProgramTest, public testing::WithParamInterface<BackEndFailure> {};

TEST_P(BackEndFailureTest, IsReportedOnOneLineAndLeavesNoFiles)
{
    const std::filesystem::path out = directory / "out";
    const ProcessResult result = RunFake(GetParam().mode, {"record", "--duration", "1", "--out", out.string()});
    EXPECT_EQ(result.exitCode, 1) << Describe(result);
    for (const std::string& message : GetParam().messages) {
        EXPECT_THAT(result.err, HasSubstr(message));
    }
    for (const std::string& message : GetParam().absent) {
        EXPECT_THAT(result.err, Not(HasSubstr(message)));
    }
    // The output folder itself may or may not have been created by the time the failure shows;
    // what counts is that it holds nothing.
    if (std::filesystem::exists(out)) {
        EXPECT_TRUE(std::filesystem::is_empty(out)) << "files were left behind";
    }
}

// The mode picks the stage that fails: registering devices, configuring the session, or starting
// it. Later failures, with media already recorded, are tested separately because they keep their
// files.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackEndFailureTest,
    testing::Values(BackEndFailure{"empty", {"registered nothing"}, {}},
                    BackEndFailure{"throw", {"failed to register: fake registration failure"}, {"call stack"}},
                    BackEndFailure{"configuration-error", {"session configuration error", "nothing was recorded"}, {}},
                    BackEndFailure{"run-throws", {"failed to start: Platform refused the output"}, {"#0"}},
                    // Before, record waited its whole start timeout and said only that the session did not start.
                    BackEndFailure{"start-fails",
                                   {"the capture session failed to start: The fake device failed to start: no signal",
                                    "nothing was recorded"},
                                   {"within 10 s"}}),
    [](const testing::TestParamInfo<BackEndFailure>& info) {
        std::string name = info.param.mode;
        // Test names may not contain a dash, so "configuration-error" becomes
        // "configurationerror". The mode itself keeps it, since the fake back end reads it.
        std::erase(name, '-');
        return name;
    });

TEST_F(HostProgramTest, RuntimeErrorKeepsTheRecordingSoFar)
{
    const std::filesystem::path out = directory / "failed";
    const ProcessResult result = RunFake("runtime-error", {"record", "--duration", "5", "--out", out.string()});
    // The run counts as failed although its files are complete, so a script notices that the
    // recording is shorter than the 5 s it asked for.
    EXPECT_EQ(result.exitCode, 1) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("runtime error during the recording; the recording so far is finished in"));
    const nlohmann::json summary = ReadJson(out / "summary.json");
    EXPECT_EQ(summary["stoppedBy"], "runtime-error");
    EXPECT_EQ(summary["runtimeErrors"], 1);
    EXPECT_GE(summary["frames"].get<int>(), 10);
    // The fake back end delivers 50 frames a second, so the expected count is worked out with that
    // rate and not with the simulated camera's 30.
    ExpectConsistentRecording(out, 50.0, true);
}

// Whether `text` is UTF-8 and, with `forTerminal`, free of what a terminal acts on: control characters
// other than a line break, DEL and the C1 controls.
bool IsSafeText(const std::string& text, bool forTerminal)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes below 0x80 are characters by themselves and are dealt with here. A tab is valid
        // text but counts as a control character for a terminal, where only the line break is let
        // through.
        if (byte < 0x80) {
            if (forTerminal && ((byte < 0x20 && byte != '\n') || byte == 0x7f)) {
                return false;
            }
            ++i;
            continue;
        }
        // The lead byte decides the length: 0xC2 to 0xDF start two bytes, 0xE0 to 0xEF three, 0xF0
        // and above four. What is left gets 0 and is refused: 0x80 to 0xBF can only continue a
        // character, and 0xC0 and 0xC1 could only start overlong forms.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        // Lead bytes above 0xF4 would exceed the last code point, U+10FFFF. The length is compared
        // with what remains, so a character cut off at the end is refused and the loop below never
        // reads past the text.
        if (length == 0 || byte > 0xF4 || i + length > text.size()) {
            return false;
        }
        // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. For C3 A9 this gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9, the letter é.
        std::uint32_t code = byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            // A continuation byte has the form 10xxxxxx. Anything else means the character broke
            // off early.
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // A code below the smallest one of its length is an overlong form: E0 80 80 decodes to 0,
        // which is less than 0x800, and is refused. So are the surrogates D800 to DFFF, which
        // UTF-8 may not hold. ASCII has left the loop body earlier, so for a terminal the test
        // against 0xA0 catches exactly the C1 controls 0x80 to 0x9F.
        const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            (forTerminal && code < 0xA0)) {
            return false;
        }
        i += length;
    }
    return true;
}

TEST_F(HostProgramTest, DeviceNamesWithControlCharactersAndBadBytesArePrintedSafely)
{
    // The fake devices have an escape sequence, a bell and bytes that are not UTF-8 in their
    // texts. The table has to show them as visible text such as \x1b, so that the terminal prints
    // them instead of obeying them.
    const ProcessResult table = RunFake("odd-names", {"devices"});
    ASSERT_EQ(table.exitCode, 0) << Describe(table);
    EXPECT_TRUE(IsSafeText(table.out, true)) << table.out;
    EXPECT_THAT(table.out, AllOf(HasSubstr("fake\\x1b[2J-camera"), HasSubstr("\\xff\\xfe"), HasSubstr("\\x07")));

    const ProcessResult json = RunFake("odd-names", {"devices", "--json"});
    ASSERT_EQ(json.exitCode, 0) << Describe(json);
    // Called without the terminal rule: the output has to be valid UTF-8, and what the JSON text
    // escapes is checked after parsing.
    EXPECT_TRUE(IsSafeText(json.out, false)) << json.out;
    const nlohmann::json devices = DevicesOf(json);
    ASSERT_EQ(devices.size(), 2u);
    // Control characters are valid JSON text once escaped and come back as they were; bytes that are not
    // UTF-8 are replaced.
    EXPECT_EQ(devices[0]["id"], "fake\x1b[2J-camera");
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The tab survives because
    // JSON can carry it in escaped form; the bytes that were not UTF-8 cannot be brought back.
    EXPECT_THAT(devices[0]["name"].get<std::string>(), AllOf(HasSubstr("Fake\tCamera"), HasSubstr("\xEF\xBF\xBD")));

    // A recording with them prints safe status lines and writes valid JSON and a UTF-8 report.
    const std::filesystem::path out = directory / "odd";
    const ProcessResult record = RunFake("odd-names", {"record", "--duration", "1", "--out", out.string()});
    ASSERT_EQ(record.exitCode, 0) << Describe(record);
    EXPECT_TRUE(IsSafeText(record.out, true)) << record.out;
    EXPECT_TRUE(IsSafeText(record.err, true)) << record.err;
    EXPECT_FALSE(ReadJson(out / "summary.json").is_discarded());
    std::ifstream report(out / "report.html");
    const std::string html((std::istreambuf_iterator<char>(report)), {});
    EXPECT_TRUE(IsSafeText(html, false));
}

// SIGTERM, and SIGHUP from a closed terminal or a dropped SSH connection.
class StopSignalTest : public HostProgramTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, FinishesCompleteFilesLikeAnInterrupt)
{
    // The parameter is the signal that the plan sends. The program has to treat it as it treats
    // Ctrl-C: finish the files, exit with 0 and give "interrupt" as the reason, so the summary
    // does not tell these signals apart.
    const std::filesystem::path out = directory / "terminated";
    const ProcessResult result =
        RunHost({"record", "--video", "sim-camera-0:3", "--audio", "sim-microphone-0", "--duration", "30", "--out",
                 out.string()},
                SIMULATED, InterruptPlan{"Recording into", std::chrono::milliseconds(1000), GetParam()});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_EQ(ReadJson(out / "summary.json")["stoppedBy"], "interrupt");
    ExpectConsistentRecording(out, 30.0, true);
}

// sigabbrev_np gives the signal's name without its prefix, so the tests end in "TERM" and "HUP"
// instead of numbers.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// Reads in binary mode, so that the bytes can be compared and searched exactly. A file that cannot
// be opened gives an empty string.
std::string ReadBytes(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), {});
}

// Whether a Matroska file ends with an index: a Cues element after its last cluster.
bool HasIndexAfterLastCluster(const std::filesystem::path& file)
{
    const std::string bytes = ReadBytes(file);
    // The four bytes are the identifiers of Matroska's Cluster and Cues elements. The search runs
    // backwards because the Cues identifier may also stand in the seek head at the front of the
    // file; only its last place says whether an index follows the media. An empty or missing file
    // has neither and gives false.
    const std::size_t lastCluster = bytes.rfind(std::string("\x1F\x43\xB6\x75", 4));
    const std::size_t cues = bytes.rfind(std::string("\x1C\x53\xBB\x6B", 4));
    return lastCluster != std::string::npos && cues != std::string::npos && cues > lastCluster;
}

// The duration of the whole file, which ffprobe prints as text. The probe must have succeeded,
// since a missing key is not handled here.
double ProbedSeconds(const nlohmann::json& probe)
{
    return std::stod(probe["format"]["duration"].get<std::string>());
}

// The number of frames that were decoded; this needs a probe made with -count_frames, as Probe
// does it.
long long ProbedFrames(const nlohmann::json& probe, const std::string& type)
{
    return std::stoll(StreamOfType(probe, type)["nb_read_frames"].get<std::string>());
}

// The names are sorted because a directory is listed in no particular order, so expected lists
// have to be written in sorted order too. The iterator throws when the folder does not exist;
// tests where it may be missing check that first.
std::vector<std::string> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A full file system or the file size limit stops the recording; what was written is a finished file.
struct FullDisk {
    // One way to run out of room, with the text that must tell the user which of them it was.
    std::string name;
    // A file size limit for the program, or a small tmpfs mounted over the output folder.
    std::optional<std::uint64_t> fileSizeLimit;
    std::string message;

    friend void PrintTo(const FullDisk& disk, std::ostream* out) { *out << disk.name; }
};

class FullDiskTest : public HostProgramTest, public testing::WithParamInterface<FullDisk> {
protected:
    // The mount has to go before the base class deletes the directory, because a folder that
    // something is mounted on cannot be removed.
    void TearDown() override
    {
        if (mounted) {
            RunProcess({"/bin/umount", mounted->string()});
        }
        HostProgramTest::TearDown();
    }

    // Set only after a mount has succeeded, so a skipped test or the file size case unmounts
    // nothing.
    std::optional<std::filesystem::path> mounted;
};

// 12 << 20 is 12,582,912 bytes, or 12 MiB. It serves as the file size limit and as the size of the
// tmpfs, so the same bounds on the finished file hold for both cases.
constexpr std::uint64_t FULL_DISK_BYTES = std::uint64_t{12} << 20;

TEST_P(FullDiskTest, KeepsTheFinishedRecordingAndSaysWhy)
{
    const std::filesystem::path out = directory / "full";
    // The folder is created first because a mount needs an existing place. The program then
    // records into a folder that exists but is empty, which it accepts.
    std::filesystem::create_directories(out);
    if (!GetParam().fileSizeLimit) {
        const ProcessResult mount = RunProcess({"/bin/mount", "-t", "tmpfs", "-o", "size=" + std::to_string(FULL_DISK_BYTES),
                                                "koros-full-disk", out.string()});
        // Mounting needs privileges that a test run may not have. In that case only this variant
        // is skipped, and the file size limit still covers the handling of a failed write.
        if (mount.exitCode != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount): " << Describe(mount);
        }
        mounted = out;
    }
    const ProcessResult result = RunProcess(
        HostCommand({"record", "--video", "sim-camera-0:0", "--audio", "sim-microphone-0", "--duration", "30", "--out",
                     out.string()}),
        SIMULATED, std::nullopt, std::chrono::seconds(60), GetParam().fileSizeLimit);
    ASSERT_EQ(result.exitCode, 1) << Describe(result);
    EXPECT_THAT(result.err, AllOf(HasSubstr(GetParam().message), HasSubstr("capture.mkv keeps"),
                                  HasSubstr("kept: capture.mkv, summary.json, events.csv")));

    const nlohmann::json summary = ReadJson(out / "summary.json");
    ASSERT_FALSE(summary.is_discarded()) << Describe(result);
    EXPECT_EQ(summary["stoppedBy"], "write-error");
    // Well below the requested 30 s: the recording has to stop when the write fails instead of
    // running on without storing anything.
    EXPECT_LT(summary["recordedSeconds"].get<double>(), 20.0);
    const auto bytes = std::filesystem::file_size(out / "capture.mkv");
    // The size in the summary has to be that of the file as it finally lies on the disk, after it
    // was finished.
    EXPECT_EQ(summary["written"]["bytes"].get<std::uint64_t>(), bytes);
    EXPECT_LE(bytes, FULL_DISK_BYTES);
    EXPECT_GE(bytes, FULL_DISK_BYTES / 2) << "most of the room holds the recording";
    EXPECT_FALSE(std::filesystem::exists(out / "capture.mkv.part"));

    const nlohmann::json probe = Probe(out / "capture.mkv");
    ASSERT_FALSE(probe.is_discarded());
    EXPECT_EQ(ProbedFrames(probe, "video"), summary["written"]["videoFrames"].get<long long>());
    EXPECT_GT(ProbedFrames(probe, "video"), 5);
    EXPECT_NEAR(ProbedSeconds(probe), summary["written"]["seconds"].get<double>(), 0.05);
    // The index lies behind the media, so it has to find its place within the very limit that the
    // recording ran into.
    EXPECT_TRUE(HasIndexAfterLastCluster(out / "capture.mkv"));
    const auto rows = ReadCsv(out / "events.csv");
    ASSERT_FALSE(rows.empty());
    // The header's first field is "kind", so counting the rows that begin with "frame" needs no
    // exception for row 0. The count shows that events.csv was completed as well, although the
    // disk was full.
    EXPECT_EQ(static_cast<long long>(std::count_if(rows.begin(), rows.end(),
                                                   [](const auto& row) { return row[0] == "frame"; })),
              summary["frames"].get<long long>());
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskTest,
                         testing::Values(FullDisk{"FileSizeLimit", FULL_DISK_BYTES, "the file size limit (ulimit -f)"},
                                         FullDisk{"FullFileSystem", std::nullopt, "No space left on device"}),
                         [](const testing::TestParamInfo<FullDisk>& info) { return info.param.name; });

TEST_F(HostProgramTest, KilledRecordingIsKeptForRecoverAndRecovered)
{
    const std::filesystem::path out = directory / "killed";
    const std::vector<std::string> record = {"record", "--video", "sim-camera-0:3", "--audio", "sim-microphone-0",
                                             "--duration", "30", "--out", out.string()};
    // SIGKILL cannot be caught, so the program gets no chance to finish anything: what is on the
    // disk afterwards is what it had written while it ran.
    const ProcessResult killed =
        RunHost(record, SIMULATED, InterruptPlan{"Recording into", std::chrono::milliseconds(2500), SIGKILL});
    // A child that a signal ended is reported as 128 plus the signal's number, as shells do it,
    // here 128 + 9 = 137. Any other status would mean that the recording ended by itself before
    // the kill.
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << Describe(killed);
    // The log is written as it comes, so it says what led up to the end; the devices are written whole first.
    const std::vector<std::string> unfinished = {"capture.mkv.part", "devices.json", "events.csv.part",
                                                 "koros-capture.log", "summary.json.part"};
    ASSERT_EQ(FilesIn(out), unfinished);
    // Kept to compare with later: the refused recording further down must not have changed a
    // single byte.
    const std::string partBytes = ReadBytes(out / "capture.mkv.part");
    const nlohmann::json progress = ReadJson(out / "summary.json.part");
    ASSERT_FALSE(progress.is_discarded()) << "the summary is rewritten whole";
    EXPECT_EQ(progress["stoppedBy"], "recording");
    // About 75 frames arrive in 2.5 s. The test asks for fewer than half of that, since the
    // summary is rewritten at intervals and the last one is somewhat older than the kill.
    EXPECT_GT(progress["frames"].get<int>(), 30);
    EXPECT_GT(progress["audioSeconds"].get<double>(), 1.0);

    // A later recording leaves them alone.
    const ProcessResult refused = RunHost({"record", "--video", "sim-camera-0:3", "--duration", "1", "--out", out.string()});
    EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
    EXPECT_THAT(refused.err, AllOf(HasSubstr("capture.mkv.part"), HasSubstr("events.csv.part"),
                                   HasSubstr("did not finish"), HasSubstr("koros-capture recover " + out.string()),
                                   HasSubstr("--force deletes them")));
    EXPECT_EQ(ReadBytes(out / "capture.mkv.part"), partBytes);

    // Recovery gives the ".part" files their final names and leaves the log and the device list as
    // they are. The expected files contain no report.html.
    const ProcessResult recovered = RunHost({"recover", out.string(), "--json"});
    ASSERT_EQ(recovered.exitCode, 0) << Describe(recovered);
    EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"capture.mkv", "devices.json", "events.csv", "koros-capture.log",
                                                       "summary.json"}));
    const nlohmann::json summary = ReadJson(out / "summary.json");
    EXPECT_EQ(nlohmann::json::parse(recovered.out), summary);
    EXPECT_EQ(summary["stoppedBy"], "killed");
    EXPECT_EQ(summary["recovered"], true);
    EXPECT_EQ(summary["video"]["width"], 640);

    // Playable to within the last cluster before the kill, with its real duration and an index.
    const nlohmann::json probe = Probe(out / "capture.mkv");
    ASSERT_FALSE(probe.is_discarded());
    const double seconds = ProbedSeconds(probe);
    EXPECT_GT(seconds, 0.5);
    // The signal comes 2.5 s after the recording line was printed; the extra 0.2 s allow for the
    // time until it is delivered.
    EXPECT_LT(seconds, 2.7) << "killed 2.5 s into the recording";
    EXPECT_NEAR(summary["written"]["seconds"].get<double>(), seconds, 0.05);
    EXPECT_EQ(ProbedFrames(probe, "video"), summary["written"]["videoFrames"].get<long long>());
    EXPECT_NEAR(static_cast<double>(ProbedFrames(probe, "video")), 30.0 * seconds, 4.0);
    EXPECT_TRUE(HasIndexAfterLastCluster(out / "capture.mkv"));
    // A check of the helper itself: for a file that does not exist it must say no, otherwise its
    // yes one line above would prove little.
    EXPECT_FALSE(HasIndexAfterLastCluster(directory / "none"));

    // The events streamed before the kill, every row whole, adding up to the summary.
    const auto rows = ReadCsv(out / "events.csv");
    ASSERT_GT(rows.size(), 1u);
    std::map<std::string, long long> counts;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // The kill may have cut the last row in half. Five fields in every row show that recovery
        // dropped such a remainder instead of keeping it.
        ASSERT_EQ(rows[i].size(), 5u) << "row " << i;
        ++counts[rows[i][0]];
    }
    EXPECT_EQ(counts["frame"], summary["frames"].get<long long>());
    EXPECT_EQ(counts["audio"], summary["audioBuffers"].get<long long>());
    EXPECT_EQ(counts["dropped"], summary["droppedByHost"]["videoFrames"].get<long long>());
    EXPECT_NEAR(static_cast<double>(counts["frame"]), static_cast<double>(ProbedFrames(probe, "video")), 30.0)
        << "the events and the file each lag the kill by about a second at most";

    // Recovery leaves no ".part" files, so a second attempt has nothing to work on and must say so
    // rather than touch the finished files.
    const ProcessResult again = RunHost({"recover", out.string()});
    EXPECT_EQ(again.exitCode, 1) << Describe(again);
    EXPECT_THAT(again.err, HasSubstr("nothing to recover"));
}

TEST_F(HostProgramTest, SecondRecordingIntoTheSameFolderIsRefusedWhileTheFirstRuns)
{
    const std::filesystem::path out = directory / "shared";
    ProcessResult first;
    // The thread writes `first`, so the result may be read only after the join. Until then the
    // test uses no ASSERT either: leaving the function with a thread that is still joinable would
    // end the whole test program.
    std::thread firstRun([&] {
        first = RunHost({"record", "--video", "sim-camera-0:3", "--audio", "sim-microphone-0", "--duration", "4",
                         "--out", out.string()});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until the first program has begun to write, since before that the second could win the
    // folder. The deadline keeps a first run that never starts from hanging the test.
    while (!std::filesystem::exists(out / "events.csv.part") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This run and the recovery after it both have to fall into the first recording's 4 s. Each is
    // refused by the writer that is still active, not because of files that were left over.
    const ProcessResult second = RunHost({"record", "--video", "sim-camera-0:3", "--duration", "1", "--out", out.string()});
    const ProcessResult recovering = RunHost({"recover", out.string()});
    firstRun.join();

    EXPECT_EQ(second.exitCode, 1) << Describe(second);
    EXPECT_THAT(second.err, HasSubstr("another koros-capture is writing into " + out.string()));
    EXPECT_EQ(recovering.exitCode, 1) << Describe(recovering);
    EXPECT_THAT(recovering.err, HasSubstr("another koros-capture is writing into"));
    ASSERT_EQ(first.exitCode, 0) << Describe(first);
    ExpectConsistentRecording(out, 30.0, true);
    // The second command asked for video only, so two streams show that the file is still the
    // first recording's.
    EXPECT_EQ(Probe(out / "capture.mkv")["streams"].size(), 2u);
}

// Nothing reached the recording: no file may claim to be one.
struct NothingCaptured {
    std::string name;
    // Empty for the real back end with simulated devices; otherwise the mode of the fake one.
    std::string backEnd;
    std::vector<std::string> arguments;

    friend void PrintTo(const NothingCaptured& nothing, std::ostream* out) { *out << nothing.name; }
};

class NothingCapturedTest : public HostProgramTest, public testing::WithParamInterface<NothingCaptured> {};

TEST_P(NothingCapturedTest, FailsAndLeavesNoFiles)
{
#ifdef KOROS_CAPTURE_E2E_TIMING_UNCHECKED
    if (GetParam().name == "ShorterThanAFrame") {
        GTEST_SKIP() << "whether the stop of a 1 us recording comes before the first frame is a matter of "
                        "milliseconds, which the thread checker's slowness decides";
    }
#endif
    const std::filesystem::path out = directory / "empty";
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), {"--out", out.string()});
    const ProcessResult result = GetParam().backEnd.empty() ? RunHost(arguments) : RunFake(GetParam().backEnd, arguments);
    EXPECT_EQ(result.exitCode, 1) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("nothing was captured"));
    // The folder may be absent altogether, and FilesIn would throw for it. Where it exists it has
    // to be empty, without even a log.
    if (std::filesystem::exists(out)) {
        EXPECT_EQ(FilesIn(out), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingCapturedTest,
    testing::Values(NothingCaptured{"ShorterThanAFrame", "", {"record", "--video", "sim-camera-0:3", "--duration", "1us"}},
                    NothingCaptured{"SourceNeverDelivers", "silent", {"record", "--duration", "0.5"}}),
    [](const testing::TestParamInfo<NothingCaptured>& info) { return info.param.name; });

TEST_F(HostProgramTest, UnpluggedCameraStopsTheRecordingWithTheReasonAndKeepsIt)
{
    const std::filesystem::path out = directory / "unplugged";
    // The hot-plug camera is there from the start and leaves after one period.
    const ProcessResult result =
        RunHost({"record", "--video", "sim-hotplug-camera:3", "--audio", "sim-microphone-0", "--duration", "10",
                 "--out", out.string()},
                With(SIMULATED, {{"KOROS_SIMULATED_HOTPLUG", "1.5"}}));
    EXPECT_EQ(result.exitCode, 1) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("runtime error during the recording: The device sim-hotplug-camera was "
                                      "disconnected; the recording so far is finished in"));
    // The reason has to be in the summary as well as on the terminal, so that it can still be
    // found when the terminal's text is gone.
    const nlohmann::json summary = ReadJson(out / "summary.json");
    EXPECT_EQ(summary["stoppedBy"], "runtime-error");
    EXPECT_EQ(summary["runtimeErrorReason"], "The device sim-hotplug-camera was disconnected");
    // The hot-plug period starts with the program and the recorded time with the session, so the
    // camera leaves somewhat less than 1.5 s into the recording. The lower bound makes sure there
    // was one worth keeping.
    EXPECT_GT(summary["recordedSeconds"].get<double>(), 0.3);
    EXPECT_LT(summary["recordedSeconds"].get<double>(), 1.6) << "the camera left 1.5 s after the program started";
    EXPECT_EQ(summary["video"]["device"], "sim-hotplug-camera");
    ExpectConsistentRecording(out, 30.0, true);
}

TEST_F(HostProgramTest, HotplugPeriodFromTheEnvironmentHasTheCommandLinesMinimum)
{
    // On the command line a bad value ends the program with status 2. From the environment, a
    // period below the minimum is named in a message and otherwise ignored: the command runs,
    // exits with 0 and reports no events.
    const ProcessResult result = RunHost({"--log-level", "error", "watch", "--for", "0.5", "--json"},
                                         With(SIMULATED, {{"KOROS_SIMULATED_HOTPLUG", "0.01"}}));
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_TRUE(result.out.empty()) << "hot-plug stays off: " << result.out;
    EXPECT_THAT(result.err, HasSubstr("KOROS_SIMULATED_HOTPLUG"));
}

// A glog line: severity letter, date, time.
const char* const LOG_LINE = "(^|\n)[IWEF][0-9]{8} [0-9:.]+ ";

// The muxed device's format makes the back end log an error at every listing; it belongs in the log, not on
// the terminal.
TEST_F(HostProgramTest, TerminalShowsNoLogLineUnlessAskedAndTheRecordingKeepsThemAll)
{
    const std::filesystem::path out = directory / "quiet";
    // One command for each way of listing devices: directly, for one device, for a recording and
    // for a snapshot. The default device and the named one are both covered.
    const std::vector<std::vector<std::string>> commands = {
        {"devices"},
        {"settings", "sim-muxed-0"},
        {"record", "--duration", "0.3", "--out", out.string()},
        {"snapshot", "--video", "sim-camera-0:3", "--out", (directory / "shot.png").string()},
    };
    for (const std::vector<std::string>& command : commands) {
        const ProcessResult result = RunHost(command);
        EXPECT_EQ(result.exitCode, 0) << Describe(result);
        EXPECT_THAT(result.err, AllOf(Not(testing::ContainsRegex(LOG_LINE)), Not(HasSubstr("Unsupported"))))
            << command[0];
    }
    // In this pattern the caret stands for the start of the whole text, so the log has to open
    // with an error line. LOG_LINE also accepts a line break before the severity letter, which
    // lets it find a log line anywhere in the terminal's output.
    std::ifstream logFile(out / "koros-capture.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), {});
    EXPECT_THAT(log, AllOf(testing::ContainsRegex("^E[0-9]{8} "), HasSubstr("] Unsupported media type: 1836415096")));

    // Three spellings of the same wish: the short option before the command, the long one after
    // it, and a level given by name. At the level "error" the line still shows, because it is an
    // error.
    for (const std::vector<std::string>& asked : {std::vector<std::string>{"-v", "devices"},
                                                  std::vector<std::string>{"devices", "--verbose"},
                                                  std::vector<std::string>{"--log-level", "error", "devices"}}) {
        const ProcessResult shown = RunHost(asked);
        EXPECT_EQ(shown.exitCode, 0) << Describe(shown);
        EXPECT_THAT(shown.err, AllOf(testing::ContainsRegex(LOG_LINE), HasSubstr("Unsupported media type: 1836415096")))
            << asked[0];
    }
}

TEST_F(HostProgramTest, DevicesAreNamedByIndexNamePartOrId)
{
    const ProcessResult byId = RunHost({"settings", "sim-camera-0", "--json"});
    ASSERT_EQ(byId.exitCode, 0) << Describe(byId);
    // An index, a part of a name, and a whole name in other letter case. Each fits one device
    // only; a part that fits several, such as "simulated", is refused, as a bad-input case shows.
    for (const char* named : {"0", "camera", "Simulated CAMERA"}) {
        const ProcessResult result = RunHost({"settings", named, "--json"});
        EXPECT_EQ(result.exitCode, 0) << Describe(result);
        // The output must be the same to the last byte, so how the device was named leaves no
        // trace in it.
        EXPECT_EQ(result.out, byId.out) << named;
    }
    const ProcessResult table = RunHost({"devices"});
    EXPECT_THAT(table.out, AllOf(testing::StartsWith("INDEX  ID "), HasSubstr("\n0      sim-camera-0 "),
                                 HasSubstr("\n2      sim-microphone-0 ")));

    // The muxed card by index, its 1280x720 setting by size at the rate the setting offers.
    const std::filesystem::path out = directory / "sized";
    const ProcessResult record = RunHost({"record", "--video", "1", "--size", "1280x720", "--fps", "60", "--audio",
                                          "microphone", "--duration", "0.5", "--out", out.string(), "--json"});
    ASSERT_EQ(record.exitCode, 0) << Describe(record);
    const nlohmann::json summary = nlohmann::json::parse(record.out);
    EXPECT_EQ(summary["video"]["device"], "sim-muxed-0");
    // Nobody gave this index: it was found from the size, and the summary has to name the setting
    // that was chosen.
    EXPECT_EQ(summary["video"]["settingIndex"], 1);
    EXPECT_EQ(summary["video"]["frameRate"], "60/1");
    EXPECT_EQ(summary["audio"]["device"], "sim-microphone-0");
    const nlohmann::json video = StreamOfType(Probe(out / "capture.mkv"), "video");
    EXPECT_EQ(video["width"], 1280);
    EXPECT_EQ(video["height"], 720);
}

TEST_F(HostProgramTest, RatesAsPeopleWriteThemTakeTheNearestOffered)
{
    const ProcessResult table = RunHost({"settings", "sim-camera-0"});
    EXPECT_THAT(table.out, AllOf(HasSubstr("fps 29.97 (30000/1001)\n"), HasSubstr("fps 1, 30, 60\n")));
    // Setting 0 offers just 30000/1001, about 29.97003. "29.97" and "30" differ from it by less
    // than 0.04 and are taken as it, whereas 45 where only 1 and 30 are offered is refused, as a
    // bad-input case shows.
    for (const char* rate : {"29.97", "30", "ntsc", "30000/1001"}) {
        const std::filesystem::path out = directory / "rate";
        // All four rounds record into the same folder, so every round after the first needs
        // --force.
        const ProcessResult result = RunHost({"record", "--video", "sim-camera-0:0", "--fps", rate, "--duration", "0.3",
                                              "--out", out.string(), "--json", "--force"});
        ASSERT_EQ(result.exitCode, 0) << Describe(result);
        EXPECT_EQ(nlohmann::json::parse(result.out)["video"]["frameRate"], "30000/1001") << rate;
        EXPECT_EQ(StreamOfType(Probe(out / "capture.mkv"), "video")["r_frame_rate"], "30000/1001") << rate;
        // "ntsc" and the fraction mean exactly the rate on offer, so nothing was adjusted. For the
        // other two the program has to say which rate it took, even though the difference is
        // small.
        if (std::string(rate) == "30000/1001" || std::string(rate) == "ntsc") {
            EXPECT_THAT(result.err, Not(HasSubstr("is taken as"))) << "an exact rate needs no word";
        } else {
            EXPECT_THAT(result.err, HasSubstr("is taken as 29.97 (30000/1001), the nearest rate setting 0 offers"))
                << rate;
        }
    }
}

TEST_F(HostProgramTest, FramesStopsAfterThatManyFrames)
{
    const std::filesystem::path out = directory / "frames";
    const ProcessResult result = RunHost({"record", "--video", "sim-camera-0:3", "--frames", "12", "--out", out.string(),
                                          "--json"});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    const nlohmann::json summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["stoppedBy"], "frames");
    EXPECT_EQ(summary["requestedFrames"], 12);
    EXPECT_TRUE(summary["requestedSeconds"].is_null());
    // Exactly twelve, in the summary and in the file below: a frame that arrives while the
    // recording is stopping must not be counted or written.
    EXPECT_EQ(summary["frames"], 12);
    const nlohmann::json video = StreamOfType(Probe(out / "capture.mkv"), "video");
    EXPECT_EQ(video["nb_read_frames"], "12");
    EXPECT_THAT(result.err, HasSubstr("for 12 frames (Ctrl-C stops): video sim-camera-0 (Simulated Camera) 640x480 at "
                                      "30 fps, audio none"));
}

// Without --duration or --frames a recording runs until it is stopped.
TEST_F(HostProgramTest, OpenEndedRecordingRunsUntilInterrupted)
{
    const std::filesystem::path out = directory / "open";
    // 640x480 keeps up under the sanitizers too.
    const ProcessResult result = RunHost({"record", "--no-audio", "--size", "640x480", "--out", out.string()}, SIMULATED,
                                         InterruptPlan{"until Ctrl-C", std::chrono::milliseconds(1200)});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    EXPECT_THAT(result.err, HasSubstr("Recording into " + out.string() + " until Ctrl-C: video sim-camera-0"));
    EXPECT_THAT(result.out, AllOf(HasSubstr("(stopped by interrupt)"), HasSubstr("audio        none")));
    const nlohmann::json summary = ReadJson(out / "summary.json");
    EXPECT_EQ(summary["stoppedBy"], "interrupt");
    EXPECT_TRUE(summary["requestedSeconds"].is_null());
    // The signal comes 1.2 s after the recording line, so more than a second must have been
    // recorded. A default duration hidden somewhere would show up in the reason for the stop
    // above.
    EXPECT_GT(summary["recordedSeconds"].get<double>(), 1.0);
    EXPECT_EQ(summary["video"]["device"], "sim-camera-0");
    EXPECT_TRUE(summary["audio"].is_null()) << "--no-audio leaves out the default microphone";
    ExpectConsistentRecording(out, 30.0, false);
}

TEST_F(HostProgramTest, OutputNamesTheRecordingAndItsFilesGoBesideIt)
{
    const std::filesystem::path folder = directory / "takes";
    // Both takes go into one folder without --force. The files beside a recording carry its name
    // in front, so the second take collides with none of the first one's.
    for (const char* take : {"take1.mkv", "take2.mkv"}) {
        const ProcessResult result = RunHost({"record", "--video", "sim-camera-0:3", "--frames", "5", "--output",
                                              (folder / take).string()});
        ASSERT_EQ(result.exitCode, 0) << Describe(result);
        EXPECT_THAT(result.err, HasSubstr("Recording into " + (folder / take).string() + " for 5 frames"));
    }
    // The expected names are in sorted order, as FilesIn returns them. The log is called
    // "take1.log" and so drops the program's name that it has in a folder of its own.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"take1.devices.json", "take1.events.csv", "take1.log",
                                                          "take1.mkv", "take1.report.html", "take1.summary.json",
                                                          "take2.devices.json", "take2.events.csv", "take2.log",
                                                          "take2.mkv", "take2.report.html",
                                                          "take2.summary.json"}));
    EXPECT_EQ(StreamOfType(Probe(folder / "take2.mkv"), "video")["nb_read_frames"], "5");
    EXPECT_EQ(ReadJson(folder / "take2.summary.json")["frames"], 5);
}

TEST_F(HostProgramTest, JsonCarriesItsSchemaVersionWallClockStartAndRoundedNumbers)
{
    // Taken before the program starts; together with the moment after it ends it encloses the
    // start time that the summary claims.
    const auto before = std::chrono::system_clock::now();
    const std::filesystem::path out = directory / "json";
    const ProcessResult result = RunHost({"record", "--video", "sim-camera-0:3", "--audio", "sim-microphone-0",
                                          "--duration", "0.4", "--out", out.string(), "--json"});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    const auto after = std::chrono::system_clock::now();
    // Looks at the raw text, because parsing would hide how a number was written. Seven digits
    // after a point would be the tail of an unrounded value such as 0.30000000000000004.
    EXPECT_THAT(result.out, Not(testing::ContainsRegex("\\.[0-9]{7}"))) << "no float noise";
    const nlohmann::json summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["schemaVersion"], 1);
    // ISO 8601 in UTC, between the moments the test saw before and after (date(1) reads it independently).
    const std::string startedAt = summary["startedAt"].get<std::string>();
    ASSERT_THAT(startedAt, testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
    const ProcessResult epoch = RunProcess({"/usr/bin/date", "-u", "-d", startedAt, "+%s"});
    ASSERT_EQ(epoch.exitCode, 0) << Describe(epoch);
    const long long seconds = std::stoll(epoch.out);
    // All three times are cut to whole seconds, so the comparison has to allow equality: a start
    // at 10.95 after a `before` of 10.90 gives 10 on both sides.
    EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_LE(seconds, std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());

    // Changes are due at about 0.1, 0.2 and 0.3 s, so two events or more are a modest demand for
    // 0.35 s.
    const ProcessResult watch = RunHost({"watch", "--for", "0.35", "--simulate-hotplug", "0.1", "--json"});
    ASSERT_EQ(watch.exitCode, 0) << Describe(watch);
    std::istringstream lines(watch.out);
    std::string line;
    int events = 0;
    while (std::getline(lines, line)) {
        // Each line of `watch` is a JSON document by itself and carries the version, so a reader
        // can start with any of them.
        const nlohmann::json event = nlohmann::json::parse(line);
        EXPECT_EQ(event["schemaVersion"], 1) << line;
        EXPECT_THAT(line, Not(testing::ContainsRegex("\\.[0-9]{7}")));
        ++events;
    }
    EXPECT_GE(events, 2);
}

TEST_F(HostProgramTest, VersionAndHelpSpeakPlainly)
{
    const ProcessResult version = RunHost({"--version"});
    EXPECT_EQ(version.exitCode, 0) << Describe(version);
    // The version text names the FFmpeg libraries and the path of the back end that --plugin gave,
    // the facts that tell one installation from another.
    EXPECT_THAT(version.out, AllOf(testing::StartsWith("koros-capture 0."), HasSubstr("FFmpeg "),
                                   HasSubstr("libavformat "), HasSubstr("back end: " + PLUGIN)));

    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{"help", "record"}, std::vector<std::string>{"record", "--help"}}) {
        // Both ways to ask for a command's help have to give the same kind of page, with a usage
        // line in the program's own words and none of the raw forms ruled out below.
        const ProcessResult help = RunHost(asked);
        EXPECT_EQ(help.exitCode, 0) << Describe(help);
        EXPECT_THAT(help.out, AllOf(HasSubstr("Usage: koros-capture record ["), HasSubstr("--video-codec CODEC"),
                                    Not(HasSubstr("REQUIRED")), Not(HasSubstr("[OPTIONS]")), Not(HasSubstr(":{"))));
    }
    const ProcessResult overview = RunHost({"help"});
    EXPECT_EQ(overview.exitCode, 0) << Describe(overview);
    EXPECT_THAT(overview.out, AllOf(HasSubstr("Commands:"), HasSubstr("  record "), Not(HasSubstr("SUBCOMMAND")),
                                    Not(HasSubstr(":{simulated,gstreamer}"))));
    EXPECT_EQ(RunHost({"--help"}).out, overview.out);
}

TEST_F(HostProgramTest, QuietLeavesOnlyErrors)
{
    const std::filesystem::path out = directory / "quiet";
    const ProcessResult recorded = RunHost({"-q", "record", "--duration", "0.3", "--out", out.string()});
    EXPECT_EQ(recorded.exitCode, 0) << Describe(recorded);
    // Joining the two streams checks in one step that both are empty, and a failure prints
    // whatever was there.
    EXPECT_EQ(recorded.out + recorded.err, "");
    EXPECT_TRUE(std::filesystem::exists(out / "capture.mkv"));

    // The recording made above is now in the way. Quiet silences the progress and the summary, but
    // the reason for a failure still has to be printed.
    const ProcessResult refused = RunHost({"--quiet", "record", "--duration", "0.3", "--out", out.string()});
    EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
    EXPECT_THAT(refused.err, HasSubstr("already exist; use --force"));

    const ProcessResult both = RunHost({"-q", "-v", "devices"});
    EXPECT_EQ(both.exitCode, 2) << Describe(both);
    EXPECT_THAT(both.err, HasSubstr("--quiet cannot be combined with --verbose"));
}

} // namespace
} // namespace KorosCapture
