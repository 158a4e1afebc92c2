/*
 * Runs koros against a PulseAudio daemon in a sandbox and checks which source it records by
 * default, which format it offers and records, and what it does when the daemon is killed. The
 * fixture brings things up in order: the daemon, then the player, then a pause until sound flows.
 * Each test then drives koros as a separate process and judges its exit code, its JSON or the
 * decoded capture.
 */
#include "MediaChecks.h"
#include "ServerTest.h"

#include <gmock/gmock.h>

#include <map>
#include <sstream>
#include <thread>

namespace KorosServers {
namespace {

// Used for the player and for the expected result. The player gets it cast to int, so keep it a
// whole number or the two differ.
constexpr double ToneHz = 440;

// PulseAudio 16 alone (no PipeWire), with a null sink, a microphone made from its monitor
// (module-remap-source: a source that is not a monitor) and a 440 Hz player into the sink.
class PulseAudioTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be asked for
        // here, and again after requirePrograms.
        if (IsSkipped()) {
            return;
        }
        requirePrograms({{"pulseaudio (package pulseaudio)", KOROS_SERVERS_PULSEAUDIO},
                         {"pactl (package pulseaudio-utils)", KOROS_SERVERS_PACTL},
                         {"gst-launch-1.0 (package gstreamer1.0-tools)", KOROS_SERVERS_GST_LAUNCH}});
        if (IsSkipped()) {
            return;
        }
        if (!startPulseAudio()) {
            return;
        }
        // A pid of 0 or more only means that the fork worked: a program that can't be executed
        // ends later with 127. The wait for a sink input below is what shows the player connected.
        ASSERT_GE(m_sandbox->start("player", {KOROS_SERVERS_GST_LAUNCH, "-q", "audiotestsrc", "is-live=true",
                                              "freq=" + std::to_string(static_cast<int>(ToneHz)), "!", "pulsesink",
                                              "device=nullsink"}),
                  0);
        ASSERT_TRUE(ServerSandbox::waitFor([&] { return !pactl({"list", "sink-inputs", "short"}).out.empty(); }, StartLimit))
            << m_sandbox->log("player");
        // A source that follows a monitor hears silence for about the first two seconds of a player.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }

    bool startPulseAudio()
    {
        // With -n only the modules named here are loaded, in this order: the remap source needs
        // nullsink.monitor to exist. Without daemonizing, the server stays in the process group
        // that stop() signals, and the idle time of -1 keeps it up while no client is connected.
        return startServer("pulseaudio",
                           {KOROS_SERVERS_PULSEAUDIO, "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr",
                            "-L", "module-native-protocol-unix", "-L", "module-null-sink sink_name=nullsink",
                            "-L", "module-remap-source master=nullsink.monitor source_name=mic source_properties=device.description=Mic"},
                           [&] { return pactl({"info"}).exitCode == 0; });
    }

    ServerSandbox::Result pactl(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command{KOROS_SERVERS_PACTL};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return m_sandbox->run(command);
    }
};

// GStreamer's order puts the sink's monitor first; record must take the default source.
TEST_F(PulseAudioTest, RecordTakesTheDefaultSourceAndMonitorsComeLast)
{
    ASSERT_EQ(pactl({"set-default-source", "mic"}).exitCode, 0);
    const nlohmann::json list = devices();
    std::vector<std::string> ids;
    for (const auto& device : list) {
        ids.push_back(device["id"]);
    }
    ASSERT_EQ(ids, (std::vector<std::string>{"pulse:mic", "pulse:nullsink.monitor"})) << list.dump();
    EXPECT_EQ(list[0]["defaultFor"], "audio");
    // The list is const, so the key itself must be present with a null value; reading a missing
    // key this way is undefined in nlohmann::json.
    EXPECT_TRUE(list[1]["defaultFor"].is_null());

    const auto folder = take("default");
    const auto result = koros({"record", "--duration", "3", "--out", folder.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const nlohmann::json summary = summaryOf(folder);
    // The monitor carries the same tone as mic, so the frequency check below can't tell them
    // apart; this one does.
    EXPECT_EQ(summary["audio"]["device"], "pulse:mic") << summary.dump();
    EXPECT_EQ(summary["problems"], nlohmann::json::array()) << summary.dump();
    const auto audio = DecodeAudio(*m_sandbox, folder / "capture.mkv");
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->seconds, 3.0, 0.3);
    EXPECT_NEAR(audio->frequency, ToneHz, 5);
    EXPECT_GT(audio->peak, 1000) << "silence";
}

// GStreamer's Pulse provider gives rate and channel ranges only, which alone would offer a 96 kHz
// 4-channel source as 48000, 44100 and 16000 Hz in stereo and mono.
TEST_F(PulseAudioTest, ASourceOffersItsOwnSampleSpecFirstAndRecordsAtIt)
{
    ASSERT_EQ(pactl({"load-module", "module-null-sink", "sink_name=quadsink", "rate=96000", "channels=4",
                     "channel_map=front-left,front-right,rear-left,rear-right"})
                  .exitCode,
              0);
    ASSERT_TRUE(waitForDevice("pulse:quadsink.monitor", true));
    // With exceptions off, bad output parses to a discarded value, which the is_object() check
    // turns into a test failure before anything is indexed.
    const nlohmann::json device =
        nlohmann::json::parse(koros({"settings", "pulse:quadsink.monitor", "--json"}).out, nullptr, false);
    ASSERT_TRUE(device.is_object() && !device["settings"].empty());
    EXPECT_EQ(device["settings"][0]["sampleRate"], 96000) << device.dump();
    EXPECT_EQ(device["settings"][0]["channels"], 4) << device.dump();

    const auto folder = take("quad");
    const auto result = koros({"record", "--audio", "pulse:quadsink.monitor", "--duration", "2", "--out", folder.string()});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto format = ProbeAudioFormat(*m_sandbox, folder / "capture.mkv");
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sampleRate, 96000);
    EXPECT_EQ(format->channels, 4);
    const auto audio = DecodeAudio(*m_sandbox, folder / "capture.mkv");
    // Nothing plays into quadsink, so only the length is checked: 1.7 to 2.3 seconds pass.
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->seconds, 2.0, 0.3);
}

// GStreamer's Pulse provider says nothing when its server goes, nor finds it again: the source's own
// watch of the server ends the recording with the reason and brings the devices back.
TEST_F(PulseAudioTest, AServerThatDiesEndsTheRecordingAndComesBackUnderWatchWithTheSameIDs)
{
    const auto folder = take("death");
    {
        std::thread recording([&] {
            const auto result = koros({"record", "--audio", "pulse:mic", "--duration", "10", "--out", folder.string()});
            EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
            EXPECT_THAT(result.err, testing::HasSubstr("The device pulse:mic was disconnected: the PulseAudio server went away"))
                << result.err;
        });
        ASSERT_TRUE(ServerSandbox::waitFor([&] { return std::filesystem::exists(folder); }, StartLimit));
        // Two of the ten seconds, so the kill lands in the middle of the recording.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        m_sandbox->stop("pulseaudio", SIGKILL);
        // koros has exited once this returns, so the summary is read only after its last write.
        recording.join();
    }
    EXPECT_EQ(summaryOf(folder)["stoppedBy"], "runtime-error");
    // Device IDs are built from source names, which the same command line sets again. The player
    // stays down, as watching needs no sound.
    ASSERT_TRUE(startPulseAudio());

    ServerSandbox::Result watched;
    std::thread watch([&] { watched = koros({"watch", "--json", "--for", "6"}); });
    // Of the six seconds watched, the server dies at about 2 and is started again at about 3,
    // which leaves some 3 for the devices to return. The first two let koros find the devices, so
    // that their loss counts as an event.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    m_sandbox->stop("pulseaudio", SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(startPulseAudio());
    watch.join();
    // Grouped by ID, so the two devices may interleave freely while the order within each is
    // checked. A third device, a repeated event or a "connected" for a device already there at the
    // start would fail the comparison.
    std::map<std::string, std::vector<std::string>> events;
    std::istringstream lines(watched.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(event.is_object()) << line;
        events[event["id"]].push_back(event["event"]);
    }
    const std::vector<std::string> goneAndBack{"disconnected", "connected"};
    EXPECT_EQ(events, (std::map<std::string, std::vector<std::string>>{{"pulse:mic", goneAndBack},
                                                                        {"pulse:nullsink.monitor", goneAndBack}}))
        << watched.out << watched.err;
}

} // namespace
} // namespace KorosServers
