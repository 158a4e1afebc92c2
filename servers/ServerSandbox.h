#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <csignal>

#include <sys/types.h>

namespace KorosServers {

// A private user session for sound servers: its own XDG_RUNTIME_DIR, HOME and configuration under a
// temporary folder, the processes started in it, and the environment every command run in it gets.
// Owns the folder and the processes: the destructor stops every process still running (by its
// process group, SIGTERM then SIGKILL) and removes the folder, also when a test failed half-way.
class ServerSandbox {
public:
    ServerSandbox();
    ~ServerSandbox();

    ServerSandbox(const ServerSandbox&) = delete;
    ServerSandbox& operator=(const ServerSandbox&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    const std::filesystem::path& home() const { return m_home; }
    // The variables to set (an empty value removes one) for a command to run in this session.
    const std::map<std::string, std::string>& environment() const { return m_environment; }

    // Writes a file under HOME (folders are made).
    void writeHomeFile(const std::filesystem::path& relative, const std::string& text) const;

    // Starts program in its own process group, output to <root>/<name>.log; returns its pid, or -1
    // when it could not be started. `name` must be unique in the sandbox.
    pid_t start(const std::string& name, const std::vector<std::string>& arguments);
    // Stops one process by its pid and waits for it (bounded); true when it had still been running.
    bool stop(const std::string& name, int signal = SIGTERM);
    bool isRunning(const std::string& name);
    std::string log(const std::string& name) const;

    // Runs program to its end in this session (bounded by timeout).
    struct Result {
        int exitCode = -1;
        std::string out;
        std::string err;
    };
    Result run(const std::vector<std::string>& arguments, std::chrono::seconds timeout = std::chrono::seconds(20)) const;

    // Polls condition every 100 ms until it holds or limit passes.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

private:
    std::filesystem::path m_root;
    std::filesystem::path m_home;
    std::map<std::string, std::string> m_environment;
    std::map<std::string, pid_t> m_processes;
};

} // namespace KorosServers
