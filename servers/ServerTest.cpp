/*
 * Carries a server test from the check for its programs to the removal of its sandbox. SetUp makes
 * the sandbox, startServer brings servers up in it, and koros runs the program under test there,
 * with devices and summaryOf turning its output into JSON. A missing program or a server that does
 * not come up skips the test, while unreadable output fails it.
 */
#include "ServerTest.h"

#include <fstream>

namespace KorosServers {

void ServerTest::SetUp()
{
    requirePrograms({{"koros-capture (configure with -DKOROS_WITH_HOST_PROGRAM=ON)", KOROS_SERVERS_KOROS_CAPTURE},
                     {"ffprobe (package ffmpeg)", KOROS_SERVERS_FFPROBE},
                     {"ffmpeg (package ffmpeg)", KOROS_SERVERS_FFMPEG}});
    if (IsSkipped()) {
        return;
    }
    m_sandbox = std::make_unique<ServerSandbox>();
}

// Runs after a skipped SetUp too, hence the null check. Logs are read before the reset, which
// deletes their folder.
void ServerTest::TearDown()
{
    if (m_sandbox && HasFailure()) {
        for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse", "pulseaudio", "camera", "player"}) {
            const std::string log = m_sandbox->log(name);
            if (!log.empty()) {
                // A log of 5000 bytes is printed from offset 3000.
                std::cerr << "---- " << name << " log (last 2000 bytes)\n"
                          << log.substr(log.size() > 2000 ? log.size() - 2000 : 0) << "\n";
            }
        }
    }
    m_sandbox.reset();
}

// GTEST_SKIP returns from this function only, so callers must check IsSkipped() before they go on.
void ServerTest::requirePrograms(const std::vector<std::pair<const char*, const char*>>& programs)
{
    for (const auto& [what, path] : programs) {
        if (*path == '\0') {
            GTEST_SKIP() << what << " is not there: this test is skipped";
        }
    }
}

bool ServerTest::startServer(const std::string& name, const std::vector<std::string>& arguments,
                             const std::function<bool()>& ready)
{
    if (m_sandbox->start(name, arguments) < 0) {
        ADD_FAILURE() << "could not start " << arguments.front();
        return false;
    }
    // The wait also ends when the process has died, which saves the rest of the limit; ready() is
    // therefore asked again to tell the two cases apart.
    if (ServerSandbox::waitFor([&] { return ready() || !m_sandbox->isRunning(name); }, StartLimit) && ready()) {
        return true;
    }
    const std::string log = m_sandbox->log(name);
    // GTEST_SKIP returns without a value, which a bool function can't do; the lambda gives it a
    // void one.
    [&] { GTEST_SKIP() << name << " did not come up within " << StartLimit.count() << " ms on this machine: " << log; }();
    return false;
}

bool ServerTest::startSessionBus()
{
    // Must be the same path as in the sandbox's DBUS_SESSION_BUS_ADDRESS, or clients won't find
    // the bus.
    const std::filesystem::path socket = m_sandbox->environment().at("XDG_RUNTIME_DIR") + "/bus";
    return startServer("dbus", {KOROS_SERVERS_DBUS_DAEMON, "--session", "--nofork", "--nopidfile",
                                "--address=unix:path=" + socket.string()},
                       [socket] { return std::filesystem::exists(socket); });
}

ServerSandbox::Result ServerTest::koros(std::vector<std::string> arguments, std::chrono::seconds timeout) const
{
    arguments.insert(arguments.begin(), {KOROS_SERVERS_KOROS_CAPTURE, "--device-source", "gstreamer"});
    return m_sandbox->run(arguments, timeout);
}

// On failure the result is an empty array, so callers can still loop over it.
nlohmann::json ServerTest::devices() const
{
    const auto result = koros({"devices", "--json"});
    const nlohmann::json parsed = nlohmann::json::parse(result.out, nullptr, false);
    if (result.exitCode != 0 || !parsed.is_object() || !parsed.contains("devices")) {
        ADD_FAILURE() << "devices --json: " << result.exitCode << " " << result.out << result.err;
        return nlohmann::json::array();
    }
    return parsed["devices"];
}

std::vector<std::string> ServerTest::audioDeviceIDs() const
{
    std::vector<std::string> ids;
    for (const auto& device : devices()) {
        if (device["kinds"] == "audio") {
            ids.push_back(device["id"]);
        }
    }
    return ids;
}

// Each poll runs the program once, so the wait can outlast StartLimit by one such run.
bool ServerTest::waitForDevice(const std::string& id, bool present) const
{
    return ServerSandbox::waitFor([&] {
        const nlohmann::json list = devices();
        const bool found = std::any_of(list.begin(), list.end(), [&](const auto& device) { return device["id"] == id; });
        return found == present;
    }, StartLimit);
}

std::filesystem::path ServerTest::take(const std::string& name) const
{
    return m_sandbox->root() / name;
}

nlohmann::json ServerTest::summaryOf(const std::filesystem::path& folder)
{
    std::ifstream file(folder / "summary.json");
    const nlohmann::json summary = nlohmann::json::parse(file, nullptr, false);
    // A missing file also ends here: without exceptions, parse returns a discarded value for empty
    // input.
    if (summary.is_discarded()) {
        ADD_FAILURE() << "no readable summary.json in " << folder;
        return nlohmann::json::object();
    }
    return summary;
}

} // namespace KorosServers
