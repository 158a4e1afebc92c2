#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KorosCapture::Testing {

// Runs a program to its end with the environment of the tests plus `environment` (an empty value
// removes a variable), collecting both output streams.
struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct InterruptPlan {
    // Once stderr contains this, wait `delay`, then send `signal`.
    std::string whenStderrContains;
    std::chrono::milliseconds delay{0};
    int signal = SIGINT;
};

// The null-terminated pointer array execve takes; points into `strings`, which must outlive it.
std::vector<char*> ExecPointers(std::vector<std::string>& strings);

// `fileSizeLimit`: the child's RLIMIT_FSIZE in bytes (ulimit -f), none by default.
ProcessResult RunProcess(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {},
                         const std::optional<InterruptPlan>& interrupt = std::nullopt,
                         std::chrono::seconds timeout = std::chrono::seconds(60),
                         std::optional<std::uint64_t> fileSizeLimit = std::nullopt);

} // namespace KorosCapture::Testing
