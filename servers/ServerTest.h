#pragma once

#include "ServerSandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KorosServers {

// A test against real sound servers started in a sandbox of its own, driving koros-capture with
// its GStreamer back end. Skips, saying why, when a program it needs is missing or a server does
// not come up; every server it started is stopped in TearDown, whatever happened.
class ServerTest : public testing::Test {
protected:
    static constexpr std::chrono::milliseconds StartLimit{10000};

    void SetUp() override;
    void TearDown() override;

    // Skips the test unless every program (a path CMake found, or empty) is there.
    void requirePrograms(const std::vector<std::pair<const char*, const char*>>& programs);
    // Starts a server and waits until ready() holds; false (after GTEST_SKIP) when it does not.
    bool startServer(const std::string& name, const std::vector<std::string>& arguments,
                     const std::function<bool()>& ready);
    // dbus-daemon on the sandbox's session bus.
    bool startSessionBus();

    ServerSandbox::Result koros(std::vector<std::string> arguments, std::chrono::seconds timeout = std::chrono::seconds(30)) const;
    // `devices --json`, or null (with a failure) when it does not answer.
    nlohmann::json devices() const;
    std::vector<std::string> audioDeviceIDs() const;
    bool waitForDevice(const std::string& id, bool present) const;
    // The recording folder of a take, and its summary.json.
    std::filesystem::path take(const std::string& name) const;
    static nlohmann::json summaryOf(const std::filesystem::path& folder);

    std::unique_ptr<ServerSandbox> m_sandbox;
};

} // namespace KorosServers
