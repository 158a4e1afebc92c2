#include "MediaChecks.h"
#include "ServerTest.h"

#include <gmock/gmock.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace KorosServers {
namespace {

using testing::HasSubstr;

constexpr double ToneHz = 440; // what SPA's audiotestsrc plays

// object.linger keeps the node on the server after the pw-cli call that made it has disconnected.
// The values are inserted without quotes, so a name or description must be one word: SpaMic, not
// Spa Mic.
std::string NodeProperties(const std::string& name, const std::string& description, const std::string& mediaClass,
                           const std::string& factory)
{
    return "{ factory.name=" + factory + " node.name=" + name + " node.description=" + description
        + " media.class=" + mediaClass + " object.linger=true audio.rate=48000 audio.channels=2 }";
}

// dbus-daemon, pipewire and wireplumber in the sandbox, with SPA's test sources loadable as nodes.
class PipeWireTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        requirePrograms({{"dbus-daemon (package dbus-daemon)", KOROS_SERVERS_DBUS_DAEMON},
                         {"pipewire (package pipewire)", KOROS_SERVERS_PIPEWIRE},
                         {"wireplumber (package wireplumber)", KOROS_SERVERS_WIREPLUMBER},
                         {"pw-cli (package pipewire-bin)", KOROS_SERVERS_PW_CLI},
                         {"pw-dump (package pipewire-bin)", KOROS_SERVERS_PW_DUMP},
                         {"gst-launch-1.0 (package gstreamer1.0-tools)", KOROS_SERVERS_GST_LAUNCH}});
        if (IsSkipped()) {
            return;
        }
        m_sandbox->writeHomeFile(".config/pipewire/pipewire.conf.d/test-sources.conf",
                                 "context.spa-libs = {\n  videotestsrc = videotestsrc/libspa-videotestsrc\n"
                                 "  audiotestsrc = audiotestsrc/libspa-audiotestsrc\n}\n");
        if (!startSessionBus()) {
            return;
        }
        startPipeWire();
    }

    bool startPipeWire()
    {
        return startServer("pipewire", {KOROS_SERVERS_PIPEWIRE},
                           [&] { return m_sandbox->run({KOROS_SERVERS_PW_CLI, "info", "0"}).exitCode == 0; })
            && startServer("wireplumber", {KOROS_SERVERS_WIREPLUMBER}, [&] { return hasClient("WirePlumber"); });
    }

    // As a crash would: no goodbye to the clients. The nodes made with pw-cli go with the server.
    void killPipeWire()
    {
        m_sandbox->stop("wireplumber", SIGKILL);
        m_sandbox->stop("pipewire", SIGKILL);
    }

    bool hasClient(const std::string& application) const
    {
        for (const auto& object : dump()) {
            if (object.value("type", "") == "PipeWire:Interface:Client"
                && object["info"]["props"].value("application.name", "") == application) {
                return true;
            }
        }
        return false;
    }

    // Output that does not parse, as while the server is not up yet, becomes an empty array.
    // Callers that loop over it then find nothing and can simply ask again.
    nlohmann::json dump() const
    {
        const auto result = m_sandbox->run({KOROS_SERVERS_PW_DUMP});
        const nlohmann::json parsed = nlohmann::json::parse(result.out, nullptr, false);
        return parsed.is_array() ? parsed : nlohmann::json::array();
    }

    // The server hands out the number when a node is created, so a node made again under its old
    // name can have another one. It is therefore looked up by name each time.
    std::optional<int> nodeID(const std::string& name) const
    {
        for (const auto& object : dump()) {
            if (object.value("type", "") == "PipeWire:Interface:Node"
                && object["info"]["props"].value("node.name", "") == name) {
                return object["id"].get<int>();
            }
        }
        return std::nullopt;
    }

    // Creating the node does not yet mean that the capture program lists it, so this waits for the
    // device; a recording started earlier might not find it.
    void createMicrophone(const std::string& name, const std::string& description)
    {
        createNode("adapter", NodeProperties(name, description, "Audio/Source", "audiotestsrc"));
        ASSERT_TRUE(waitForDevice("pipewire:" + name, true)) << name;
    }

    void createNode(const std::string& factory, const std::string& properties)
    {
        const auto result = m_sandbox->run({KOROS_SERVERS_PW_CLI, "create-node", factory, properties});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }

    // pw-cli destroys by number, so the name is resolved first. Waiting for the device to vanish
    // keeps a node created next under the same name from being taken for the old one.
    void destroyNode(const std::string& name)
    {
        const std::optional<int> id = nodeID(name);
        ASSERT_TRUE(id) << name;
        ASSERT_EQ(m_sandbox->run({KOROS_SERVERS_PW_CLI, "destroy", std::to_string(*id)}).exitCode, 0);
        ASSERT_TRUE(waitForDevice("pipewire:" + name, false)) << name;
    }

    // A camera that an application provides (pipewiresink mode=provide), as a phone or a virtual
    // camera would; stopping the process removes it. One at a time: a second such node makes
    // consumers of the first run far too fast on this PipeWire version.
    void startProvidedCamera()
    {
        ASSERT_GE(m_sandbox->start("camera", {KOROS_SERVERS_GST_LAUNCH, "-q", "videotestsrc", "is-live=true", "!",
                                              "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1", "!",
                                              "pipewiresink", "mode=provide",
                                              "stream-properties=props,node.name=gstcam,node.description=GstCam,"
                                              "media.class=Video/Source"}),
                  0);
        ASSERT_TRUE(waitForDevice("pipewire:gstcam", true)) << m_sandbox->log("camera");
    }

    // A microphone an application provides with fixed caps (pipewiresink mode=provide): GStreamer hands
    // them over as they are, without a channel mask. Its tone is 440 Hz in every channel.
    void startProvidedMicrophone(const std::string& name, int channels)
    {
        ASSERT_GE(m_sandbox->start("microphone", {KOROS_SERVERS_GST_LAUNCH, "-q", "audiotestsrc", "is-live=true", "!",
                                                  "audio/x-raw,format=S16LE,rate=48000,channels=" + std::to_string(channels),
                                                  "!", "pipewiresink", "mode=provide",
                                                  "stream-properties=props,node.name=" + name + ",node.description=" + name
                                                      + ",media.class=Audio/Source"}),
                  0);
        ASSERT_TRUE(waitForDevice("pipewire:" + name, true)) << m_sandbox->log("microphone");
        // PipeWire 0.3.65 hands the first consumer of a provided audio node one buffer and then nothing
        // (gst-launch's pipewiresrc as much as ours); every consumer after a stalled one gets all of them.
        koros({"record", "--audio", "pipewire:" + name, "--duration", "1", "--out", take(name + "-first").string()});
    }

    // Until the recording has been going for a while: its folder is made when it starts.
    static void waitUntilRecording(const std::filesystem::path& folder)
    {
        ASSERT_TRUE(ServerSandbox::waitFor([&] { return std::filesystem::exists(folder); }, StartLimit));
        // Two seconds put enough into the file for the checks after an interruption: about 60
        // frames at 30 fps, where more than 15 are asked for.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }

    // Runs `record` on a thread of its own, so the test can act on the servers meanwhile.
    class Recording {
    public:
        Recording(const PipeWireTest& test, std::vector<std::string> arguments)
            : m_thread([this, &test, arguments] {
                m_result = test.koros(arguments, std::chrono::seconds(40));
                m_ended = std::chrono::steady_clock::now();
            })
        {
        }
        ~Recording() { join(); }
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

        const ServerSandbox::Result& result()
        {
            join();
            return m_result;
        }
        // When the program ended.
        std::chrono::steady_clock::time_point ended()
        {
            join();
            return m_ended;
        }

    private:
        // Can be called twice, since a joined thread is no longer joinable: after result has
        // joined, the destructor does nothing more.
        void join()
        {
            if (m_thread.joinable()) {
                m_thread.join();
            }
        }

        ServerSandbox::Result m_result;
        std::chrono::steady_clock::time_point m_ended;
        std::thread m_thread;
    };
};

// pipewiresrc stamps only its first buffer: before, all but that one were left out of the recording.
TEST_F(PipeWireTest, AMicrophoneRecordsEveryBufferOfItsTone)
{
    createMicrophone("spamic", "SpaMic");
    const auto folder = take("mic");
    const auto result = koros({"record", "--audio", "pipewire:spamic", "--duration", "3", "--out", folder.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const nlohmann::json summary = summaryOf(folder);
    EXPECT_EQ(summary["rejected"]["audioBuffers"], 0) << summary.dump();
    EXPECT_EQ(summary["problems"], nlohmann::json::array()) << summary.dump();
    // A recording that kept just the one stamped buffer would count 1 here.
    EXPECT_GT(summary["audioBuffers"].get<int>(), 100) << summary.dump();
    const auto audio = DecodeAudio(*m_sandbox, folder / "capture.mkv");
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->seconds, 3.0, 0.3);
    EXPECT_NEAR(audio->frequency, ToneHz, 5);
    EXPECT_GT(audio->peak, 1000) << "silence";
}

// GStreamer's caps of such a node carry no channel mask, which audioconvert refuses for four channels
// (not-negotiated) unless the source gives default positions; six channels have no layout the back end
// maps, so they are offered as stereo and mono too.
TEST_F(PipeWireTest, AFixedCapsMicrophoneOfFourOrSixChannelsRecords)
{
    struct Case {
        int channels;
        int recorded; // by the default setting
    };
    for (const Case& test : {Case{4, 4}, Case{6, 2}}) {
        SCOPED_TRACE(test.channels);
        const std::string name = "mic" + std::to_string(test.channels);
        startProvidedMicrophone(name, test.channels);
        if (HasFatalFailure()) {
            return;
        }
        const nlohmann::json device = nlohmann::json::parse(koros({"settings", "pipewire:" + name, "--json"}).out, nullptr, false);
        ASSERT_TRUE(device.is_object());
        std::vector<int> channels;
        for (const auto& setting : device["settings"]) {
            EXPECT_EQ(setting["sampleRate"], 48000) << setting.dump();
            channels.push_back(setting["channels"]);
        }
        // Six channels have no layout the back end maps: stereo and mono come first, then the six alone.
        const std::vector<int> offered = test.channels == 4 ? std::vector<int>{4} : std::vector<int>{2, 1, 0};
        EXPECT_EQ(channels, offered) << device.dump();

        const auto folder = take(name);
        const auto result = koros({"record", "--audio", "pipewire:" + name, "--duration", "3", "--out", folder.string()});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        const auto format = ProbeAudioFormat(*m_sandbox, folder / "capture.mkv");
        ASSERT_TRUE(format);
        EXPECT_EQ(format->channels, test.recorded);
        EXPECT_EQ(format->sampleRate, 48000);
        const auto audio = DecodeAudio(*m_sandbox, folder / "capture.mkv");
        ASSERT_TRUE(audio);
        EXPECT_NEAR(audio->seconds, 3.0, 0.3);
        EXPECT_NEAR(audio->frequency, ToneHz, 5);
        EXPECT_GT(audio->peak, 1000) << "silence";

        if (test.channels == 6) {
            const auto refused = koros({"record", "--audio", "pipewire:" + name + ":2", "--duration", "1", "--out",
                                        take(name + "-all").string()});
            EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
            EXPECT_THAT(refused.err, HasSubstr("6 channels: the back end reports no channel layout; choose a 1, 2 or 4 "
                                               "channel setting"));
        }
        m_sandbox->stop("microphone");
        ASSERT_TRUE(waitForDevice("pipewire:" + name, false));
    }
}

// A node whose caps give ranges would offer only 48000, 44100 and 16000 Hz from them.
TEST_F(PipeWireTest, ANodesOwnRateIsOfferedFirstAndRecordedAt)
{
    createNode("adapter", "{ factory.name=audiotestsrc node.name=hirate node.description=HiRate media.class=Audio/Source "
                          "object.linger=true audio.rate=96000 audio.channels=2 }");
    ASSERT_TRUE(waitForDevice("pipewire:hirate", true));
    const nlohmann::json device = nlohmann::json::parse(koros({"settings", "pipewire:hirate", "--json"}).out, nullptr, false);
    ASSERT_TRUE(device.is_object() && !device["settings"].empty());
    EXPECT_EQ(device["settings"][0]["sampleRate"], 96000) << device.dump();
    EXPECT_EQ(device["settings"][0]["channels"], 2) << device.dump();

    const auto folder = take("hirate");
    const auto result = koros({"record", "--audio", "pipewire:hirate", "--duration", "3", "--out", folder.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto format = ProbeAudioFormat(*m_sandbox, folder / "capture.mkv");
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sampleRate, 96000);
    EXPECT_EQ(format->channels, 2);
    const auto audio = DecodeAudio(*m_sandbox, folder / "capture.mkv");
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->seconds, 3.0, 0.3);
    EXPECT_NEAR(audio->frequency, ToneHz, 5);
}

// A JPEG camera while GStreamer has no jpegdec: its pipeline cannot be built, which the back end logs about
// 100 ms into the start, and record must end its wait then, with that reason, not after its 10 s timeout.
TEST_F(PipeWireTest, AStartThatFailsEndsTheWaitAtOnceWithItsReason)
{
    ASSERT_GE(m_sandbox->start("camera", {KOROS_SERVERS_GST_LAUNCH, "-q", "videotestsrc", "is-live=true", "!",
                                          "video/x-raw,width=320,height=240,framerate=30/1", "!", "jpegenc", "!",
                                          "pipewiresink", "mode=provide",
                                          "stream-properties=props,node.name=jpegcam,node.description=JpegCam,"
                                          "media.class=Video/Source"}),
              0);
    ASSERT_TRUE(waitForDevice("pipewire:jpegcam", true)) << m_sandbox->log("camera");
    const std::filesystem::path plugins = m_sandbox->root() / "plugins-without-jpeg";
    std::filesystem::create_directories(plugins);
    for (const auto& entry : std::filesystem::directory_iterator(KOROS_SERVERS_GST_PLUGINS)) {
        if (entry.path().extension() == ".so" && entry.path().filename() != "libgstjpeg.so") {
            std::filesystem::create_symlink(entry.path(), plugins / entry.path().filename());
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const auto result = m_sandbox->run({"/usr/bin/env", "GST_PLUGIN_SYSTEM_PATH=" + plugins.string(),
                                        "GST_REGISTRY=" + (m_sandbox->root() / "registry-without-jpeg.bin").string(),
                                        KOROS_SERVERS_KOROS_CAPTURE, "--device-source", "gstreamer", "record", "--video",
                                        "pipewire:jpegcam", "--duration", "3", "--out", take("nojpeg").string()});
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_THAT(result.err, HasSubstr("the capture session failed to start: GStreamer plugin missing"));
    EXPECT_THAT(result.err, HasSubstr("jpegdec"));
    EXPECT_THAT(result.err, HasSubstr("nothing was recorded"));
    EXPECT_LT(elapsed, std::chrono::seconds(4));
}

// The node offers any rate from 0 to the largest fraction: the common rates inside are offered too.
TEST_F(PipeWireTest, ACameraWithAnOpenRateRangeRecordsAtTheRateAskedFor)
{
    createNode("spa-node-factory", "{ factory.name=videotestsrc node.name=spacam media.class=Video/Source object.linger=true }");
    ASSERT_TRUE(waitForDevice("pipewire:spacam", true));
    const nlohmann::json camera = [&] {
        const auto result = koros({"settings", "pipewire:spacam", "--json"});
        return nlohmann::json::parse(result.out, nullptr, false);
    }();
    ASSERT_TRUE(camera.is_object());
    int small = -1;
    for (const auto& setting : camera["settings"]) {
        if (setting["width"] == 320 && setting["height"] == 240) {
            small = setting["index"];
            EXPECT_THAT(setting["frameRates"].get<std::vector<std::string>>(),
                        testing::IsSupersetOf({"15/1", "30000/1001", "30/1", "60/1", "240/1"}));
        }
    }
    ASSERT_GE(small, 0) << camera.dump();
    for (const int rate : {15, 30}) {
        const auto folder = take("cam" + std::to_string(rate));
        const auto result = koros({"record", "--video", "pipewire:spacam:" + std::to_string(small), "--fps",
                                   std::to_string(rate), "--duration", "2", "--out", folder.string()});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        const auto video = ProbeVideo(*m_sandbox, folder / "capture.mkv");
        ASSERT_TRUE(video);
        // Within 15 percent: 25.5 to 34.5 frames at 15 fps, 51 to 69 at 30, so the two rates
        // cannot pass for each other.
        EXPECT_NEAR(static_cast<double>(video->frames), 2.0 * rate, 0.15 * 2.0 * rate) << rate;
        EXPECT_NEAR(video->seconds, 2.0, 0.3) << rate;
    }

    // Named without a setting or a rate, the camera records 1080p at 30 fps, not 4K at 240.
    const auto folder = take("default");
    const auto result = koros({"record", "--video", "pipewire:spacam", "--video-codec", "rawvideo", "--duration", "2",
                               "--out", folder.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto video = ProbeVideo(*m_sandbox, folder / "capture.mkv");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, 1920);
    EXPECT_EQ(video->height, 1080);
    // At most 69 frames, against about 480 at 240 fps. There is no lower limit, so a machine that
    // cannot keep up with raw 1080p still passes this check.
    EXPECT_LE(static_cast<double>(video->frames), 2.0 * 30 * 1.15);
    const nlohmann::json summary = nlohmann::json::parse(std::ifstream(folder / "summary.json"), nullptr, false);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["video"]["frameRate"], "30/1") << summary.dump();
}

// snapshot must take the rate record takes (30 fps here), not the setting's highest (240): PipeWire's test
// video source, at 1080p and 240 fps, writes through the buffer area of a stream that has just stopped (as
// after `gst-launch-1.0 pipewiresrc num-buffers=1 ! video/x-raw,width=1920,height=1080,framerate=240/1
// ! fakesink`), so the server dies at the second snapshot, or the source delivers nothing after the first.
TEST_F(PipeWireTest, SnapshotsAt1080pTakeThePictureAndLeaveTheServerRunning)
{
    createNode("spa-node-factory", "{ factory.name=videotestsrc node.name=spacam media.class=Video/Source object.linger=true }");
    ASSERT_TRUE(waitForDevice("pipewire:spacam", true));
    for (int shot = 0; shot < 12; ++shot) {
        const auto file = take("shot" + std::to_string(shot) + ".png");
        const auto result = koros({"snapshot", "--video", "pipewire:spacam", "--size", "1920x1080", "--out", file.string()});
        ASSERT_EQ(result.exitCode, 0) << "snapshot " << shot << ": " << result.out << result.err;
        const auto picture = ProbeVideo(*m_sandbox, file);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 1920);
        EXPECT_EQ(picture->height, 1080);
    }
    // The server fell a moment after the stream stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(m_sandbox->isRunning("pipewire")) << m_sandbox->log("pipewire");
}

TEST_F(PipeWireTest, ACameraThatGoesAwayIsReportedWithItsReasonAndComesBackUnderItsID)
{
    startProvidedCamera();
    // A fatal assertion ends just the helper it is in, so the test must stop by itself when the
    // camera did not appear.
    if (HasFatalFailure()) {
        return;
    }
    const auto folder = take("pulled");
    {
        Recording recording(*this, {"record", "--video", "pipewire:gstcam", "--duration", "10", "--out", folder.string()});
        waitUntilRecording(folder);
        m_sandbox->stop("camera");
        const auto& result = recording.result();
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_THAT(result.err, HasSubstr("The device pipewire:gstcam was disconnected"));
        EXPECT_EQ(summaryOf(folder)["stoppedBy"], "runtime-error");
    }
    const auto video = ProbeVideo(*m_sandbox, folder / "capture.mkv");
    ASSERT_TRUE(video);
    // What was recorded before the loss must still be a readable file, but well short of the 10
    // seconds asked for.
    EXPECT_GT(video->frames, 15);
    EXPECT_LT(video->seconds, 6.0);

    // Plugged in again: the same identifier, and one device, not a second one.
    Recording watch(*this, {"watch", "--for", "4"});
    // Gives watch a second to take its first look, so that the camera arrives as a new connection
    // within the 4 seconds it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    startProvidedCamera();
    const auto& watched = watch.result();
    EXPECT_THAT(watched.out, testing::ContainsRegex("connected +pipewire:gstcam +GstCam +video")) << watched.err;
    const std::vector<std::string> ids = [&] {
        std::vector<std::string> all;
        for (const auto& device : devices()) {
            all.push_back(device["id"]);
        }
        return all;
    }();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "pipewire:gstcam"), 1) << testing::PrintToString(ids);
}

// The server killed under a recording: the capture ends within 2 s with the server named as the reason,
// however slow the device (a 1 fps camera's stall watchdog waits 10 s), and the file so far is kept.
struct ServerDeath {
    const char* name;
    bool video;
};

void PrintTo(const ServerDeath& death, std::ostream* out)
{
    *out << death.name;
}

class PipeWireServerDeathTest : public PipeWireTest, public testing::WithParamInterface<ServerDeath> {};

TEST_P(PipeWireServerDeathTest, IsARuntimeErrorWithinTwoSecondsThatNamesTheServer)
{
    const ServerDeath& death = GetParam();
    std::string id;
    std::vector<std::string> arguments{"record", "--duration", "10"};
    if (death.video) {
        createNode("spa-node-factory",
                   "{ factory.name=videotestsrc node.name=slowcam media.class=Video/Source object.linger=true }");
        id = "pipewire:slowcam";
        ASSERT_TRUE(waitForDevice(id, true));
        arguments.insert(arguments.end(), {"--video", id, "--size", "320x240", "--fps", "1"});
    } else {
        createMicrophone("spamic", "SpaMic");
        id = "pipewire:spamic";
        arguments.insert(arguments.end(), {"--audio", id});
    }
    const auto folder = take("death");
    arguments.insert(arguments.end(), {"--out", folder.string()});
    Recording recording(*this, arguments);
    waitUntilRecording(folder);
    const auto killed = std::chrono::steady_clock::now();
    killPipeWire();
    const auto& result = recording.result();
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_LT(recording.ended() - killed, std::chrono::milliseconds(2000));
    EXPECT_THAT(result.err, HasSubstr("The device " + id + " was disconnected: the PipeWire server went away"))
        << result.err;
    // Said once in plain words; GStreamer's and the back end's own lines went to the recording's log.
    EXPECT_THAT(result.err, testing::Not(testing::ContainsRegex("GLib|(^|\n)[IWEF][0-9]{8} "))) << result.err;
    std::ifstream logFile(folder / "koros-capture.log");
    const std::string log((std::istreambuf_iterator<char>(logFile)), {});
    EXPECT_THAT(log, testing::ContainsRegex("(^|\n)E[0-9]{8} [^\n]*The device " + id + " was disconnected: the PipeWire"))
        << log;
    const nlohmann::json summary = summaryOf(folder);
    EXPECT_EQ(summary["stoppedBy"], "runtime-error") << summary.dump();
    EXPECT_LT(summary["recordedSeconds"].get<double>(), 5.0) << summary.dump();
    if (death.video) {
        const auto video = ProbeVideo(*m_sandbox, folder / "capture.mkv");
        ASSERT_TRUE(video);
        EXPECT_GE(video->frames, 1);
    } else {
        const auto audio = DecodeAudio(*m_sandbox, folder / "capture.mkv");
        ASSERT_TRUE(audio);
        EXPECT_GT(audio->seconds, 1.0);
        EXPECT_LT(audio->seconds, 5.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, PipeWireServerDeathTest,
                         testing::Values(ServerDeath{"Microphone", false}, ServerDeath{"OneFrameASecondCamera", true}),
                         [](const testing::TestParamInfo<ServerDeath>& info) { return std::string(info.param.name); });

// GStreamer's provider posts nothing when its server goes and comes back: the devices it listed must go
// and come back all the same.
TEST_F(PipeWireTest, AServerRestartUnderWatchDisconnectsItsDevicesAndConnectsThemAgainUnderTheirIDs)
{
    const auto makeNodes = [&] {
        createNode("spa-node-factory", "{ factory.name=videotestsrc node.name=spacam media.class=Video/Source object.linger=true }");
        createMicrophone("spamic", "SpaMic");
    };
    makeNodes();
    ASSERT_TRUE(waitForDevice("pipewire:spacam", true));
    const auto launched = std::chrono::steady_clock::now();
    Recording watch(*this, {"watch", "--json", "--for", "14"});
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const double killedAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
    killPipeWire();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(startPipeWire());
    makeNodes();
    ASSERT_TRUE(waitForDevice("pipewire:spacam", true));
    const auto& watched = watch.result();
    ASSERT_EQ(watched.exitCode, 0) << watched.out << watched.err;

    std::map<std::string, std::vector<std::string>> events;
    std::map<std::string, double> goneAt;
    std::istringstream lines(watched.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        events[event["id"]].push_back(event["event"]);
        if (event["event"] == "disconnected" && !goneAt.count(event["id"])) {
            goneAt[event["id"]] = event["seconds"];
        }
    }
    const std::vector<std::string> goneAndBack{"disconnected", "connected"};
    EXPECT_EQ(events, (std::map<std::string, std::vector<std::string>>{{"pipewire:spacam", goneAndBack},
                                                                        {"pipewire:spamic", goneAndBack}}))
        << watched.out;
    // The watch's clock starts after its launch: its seconds are at most the test's.
    for (const auto& [id, seconds] : goneAt) {
        EXPECT_LT(seconds, killedAt + 1.0) << id << "\n" << watched.out;
    }
}

// Through pipewire-pulse GStreamer's Pulse provider lists every PipeWire source a second time.
TEST_F(PipeWireTest, WithPipeWirePulseEachNodeIsOneDeviceUnderItsPipeWireID)
{
    requirePrograms({{"pipewire-pulse (package pipewire-pulse)", KOROS_SERVERS_PIPEWIRE_PULSE},
                     {"pactl (package pulseaudio-utils)", KOROS_SERVERS_PACTL}});
    if (IsSkipped()) {
        return;
    }
    createMicrophone("spamic", "SpaMic");
    createMicrophone("dupmic", "DupMic");
    auto pactl = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> command{KOROS_SERVERS_PACTL};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return m_sandbox->run(command);
    };
    if (!startServer("pipewire-pulse", {KOROS_SERVERS_PIPEWIRE_PULSE}, [&] { return pactl({"info"}).exitCode == 0; })) {
        return;
    }
    // Without this, one entry per node would prove nothing: Pulse might not list the node at all.
    ASSERT_THAT(pactl({"list", "sources", "short"}).out, HasSubstr("dupmic")) << "the Pulse side does not see the node";
    // The first round looks at the nodes as they were when the Pulse side came up; the next two
    // destroy dupmic and create it again, so removal and return are covered too.
    for (int round = 0; round < 3; ++round) {
        if (round > 0) {
            destroyNode("dupmic");
            createMicrophone("dupmic", "DupMic");
        }
        const std::vector<std::string> ids = audioDeviceIDs();
        // Matches the name inside an identifier of either provider, so a duplicate under pulse:
        // would raise the count to 2.
        EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const std::string& id) { return id.find("dupmic") != std::string::npos; }), 1)
            << round << ": " << testing::PrintToString(ids);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "pipewire:dupmic"), 1) << round << ": " << testing::PrintToString(ids);
        // The Pulse provider is there all the same: the output's monitor is its alone, and listed last.
        ASSERT_FALSE(ids.empty());
        EXPECT_THAT(ids.back(), testing::StartsWith("pulse:")) << testing::PrintToString(ids);
        EXPECT_THAT(ids.back(), testing::EndsWith(".monitor")) << testing::PrintToString(ids);
    }
    // The server's default source comes first, and devices says so.
    for (const std::string name : {"dupmic", "spamic"}) {
        ASSERT_EQ(pactl({"set-default-source", name}).exitCode, 0);
        // Repeated, because the new default may take a moment to reach the device list. The first
        // audio device decides: if it is another one, the attempt fails even when the wanted
        // microphone follows.
        EXPECT_TRUE(ServerSandbox::waitFor([&] {
            const nlohmann::json list = devices();
            for (const auto& device : list) {
                if (device["kinds"] == "audio") {
                    return device["id"] == "pipewire:" + name && device["defaultFor"] == "audio";
                }
            }
            return false;
        }, StartLimit)) << name << ": " << devices().dump();
    }
}

// A GStreamer-source recording as devices again: the replayed camera and microphone list the settings the
// server's devices listed, and recording them gives the recorded frames and sound, bit for bit, at the
// recorded pace.
TEST_F(PipeWireTest, ARecordedCameraAndMicrophoneReplayWithTheirSettingsFramesSoundAndIntervals)
{
    createNode("spa-node-factory", "{ factory.name=videotestsrc node.name=spacam media.class=Video/Source object.linger=true }");
    ASSERT_TRUE(waitForDevice("pipewire:spacam", true));
    createMicrophone("spamic", "SpaMic");
    const auto first = take("replayed-camera");
    // ffv1 is lossless, so the decoded frames can later be compared by digest.
    const auto recorded = koros({"record", "--video", "pipewire:spacam", "--size", "320x240", "--fps", "30",
                                 "--audio", "pipewire:spamic", "--video-codec", "ffv1", "--duration", "2", "--out",
                                 first.string()});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.out << recorded.err;

    const auto replay = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {KOROS_SERVERS_KOROS_CAPTURE, "--replay", first.string()});
        return m_sandbox->run(arguments, std::chrono::seconds(30));
    };
    // Unreadable output gives null. Two nulls would compare equal, which is why the original
    // camera list is required to be a filled array first.
    const auto settingsOf = [](const ServerSandbox::Result& result) {
        const nlohmann::json device = nlohmann::json::parse(result.out, nullptr, false);
        return device.is_object() ? device["settings"] : nlohmann::json();
    };
    const nlohmann::json original = settingsOf(koros({"settings", "pipewire:spacam", "--json"}));
    ASSERT_TRUE(original.is_array() && !original.empty());
    EXPECT_EQ(settingsOf(replay({"settings", "replay:pipewire:spacam", "--json"})), original);
    const nlohmann::json microphone = settingsOf(koros({"settings", "pipewire:spamic", "--json"}));
    EXPECT_EQ(settingsOf(replay({"settings", "replay:pipewire:spamic", "--json"})), microphone);

    const auto second = take("replay-recorded");
    // Asks for 2.4 seconds, longer than the 2 recorded, so that the limit does not cut off the
    // last replayed frames.
    const auto again = replay({"record", "--video", "replay:pipewire:spacam", "--size", "320x240", "--fps", "30",
                               "--audio", "replay:pipewire:spamic", "--video-codec", "ffv1", "--duration", "2.4",
                               "--out", second.string()});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    const auto digests = [&](const std::filesystem::path& folder, const char* stream = "0:v",
                             const char* muxer = "framemd5") {
        const auto result = m_sandbox->run(
            {KOROS_SERVERS_FFMPEG, "-v", "error", "-i", (folder / "capture.mkv").string(), "-map", stream, "-f", muxer, "-"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> frames;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != '#') {
                // framemd5 prints comma-separated fields with the digest last; dropping the rest
                // leaves timestamps out of the comparison. The md5 muxer prints one line without a
                // comma: rfind then gives npos, npos + 1 wraps to 0, and the whole line is kept.
                frames.push_back(line.substr(line.rfind(',') + 1));
            }
        }
        return frames;
    };
    const std::vector<std::string> frames = digests(first);
    // About 60 frames are expected; the minimum also keeps two empty lists from passing as equal.
    ASSERT_GE(frames.size(), 40u);
    EXPECT_EQ(digests(second), frames);
    EXPECT_EQ(digests(second, "0:a", "md5"), digests(first, "0:a", "md5"));
    const nlohmann::json intervals = summaryOf(first)["frameIntervalUs"];
    const nlohmann::json replayed = summaryOf(second)["frameIntervalUs"];
    ASSERT_TRUE(intervals.is_object() && replayed.is_object());
    // The server's own stamps already wander by milliseconds beside the other server tests, so its tail is
    // left to the simulated round trip (ReplayRoundTripTest), which runs alone.
    EXPECT_NEAR(replayed["p50"].get<double>(), intervals["p50"].get<double>(), 1000);
    // Tighter than the median's 1000 microseconds, since a mean of intervals depends on the first
    // and last stamps and the count, not on jitter between them.
    EXPECT_NEAR(replayed["mean"].get<double>(), intervals["mean"].get<double>(), 200);
}

} // namespace
} // namespace KorosServers
