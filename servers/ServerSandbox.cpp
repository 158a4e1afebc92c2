#include "ServerSandbox.h"

#include "ProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KorosServers {

namespace {

constexpr std::chrono::milliseconds StopGrace{2000};

// Waits up to limit for the child to end; true when it did (and was reaped).
bool Reap(pid_t pid, std::chrono::milliseconds limit)
{
    return ServerSandbox::waitFor([pid] {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        return done == pid || (done < 0 && errno == ECHILD);
    }, limit);
}

} // namespace

ServerSandbox::ServerSandbox()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "koros-servers-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    m_root = pattern;
    m_home = m_root / "home";
    const std::filesystem::path runtime = m_root / "run";
    std::filesystem::create_directories(m_home / ".config");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    m_environment = {
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"HOME", m_home.string()},
        {"XDG_CONFIG_HOME", (m_home / ".config").string()},
        {"XDG_DATA_HOME", (m_home / ".local/share").string()},
        {"XDG_STATE_HOME", (m_home / ".local/state").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "bus").string()},
        // Nothing may reach a server outside the sandbox.
        {"PULSE_SERVER", ""},
        {"PIPEWIRE_REMOTE", ""},
        {"PIPEWIRE_RUNTIME_DIR", ""},
        {"DISPLAY", ""},
        // One plugin registry for every sandbox, instead of a scan of every plugin per test.
        {"GST_REGISTRY", KOROS_SERVERS_GST_REGISTRY},
    };
    // In a sanitizer build: LeakSanitizer's exit scan of a recording koros-capture crashes (its
    // tracer takes a SIGSEGV), and libpulse leaks what GStreamer's Pulse provider opened. Our own
    // leaks are the unit and stress tests' to find.
    const char* asan = std::getenv("ASAN_OPTIONS");
    m_environment["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
}

ServerSandbox::~ServerSandbox()
{
    // Newest first: clients go before the servers they talk to.
    std::vector<std::string> names;
    for (const auto& [name, pid] : m_processes) {
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return m_processes.at(a) > m_processes.at(b);
    });
    for (const std::string& name : names) {
        stop(name);
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

void ServerSandbox::writeHomeFile(const std::filesystem::path& relative, const std::string& text) const
{
    const std::filesystem::path path = m_home / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

pid_t ServerSandbox::start(const std::string& name, const std::vector<std::string>& arguments)
{
    // env(1) applies the session's variables, so the child gets them without our building its environment.
    std::vector<std::string> argumentStrings{"/usr/bin/env"};
    std::vector<std::string> assignments;
    for (const auto& [variable, value] : m_environment) {
        if (value.empty()) {
            argumentStrings.insert(argumentStrings.end(), {"-u", variable});
        } else {
            assignments.push_back(variable + "=" + value);
        }
    }
    // Options before the first assignment: env reads none after it.
    argumentStrings.insert(argumentStrings.end(), assignments.begin(), assignments.end());
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = KorosCapture::Testing::ExecPointers(argumentStrings);
    const std::string logPath = (m_root / (name + ".log")).string();
    const int logFile = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFile < 0 || nullInput < 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(nullInput, STDIN_FILENO);
        ::dup2(logFile, STDOUT_FILENO);
        ::dup2(logFile, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(logFile);
    ::close(nullInput);
    if (child > 0) {
        // Also here, so that a stop right after the start reaches the group.
        ::setpgid(child, child);
        m_processes[name] = child;
    }
    return child;
}

bool ServerSandbox::isRunning(const std::string& name)
{
    const auto found = m_processes.find(name);
    if (found == m_processes.end()) {
        return false;
    }
    int status = 0;
    if (::waitpid(found->second, &status, WNOHANG) == 0) {
        return true;
    }
    m_processes.erase(found);
    return false;
}

bool ServerSandbox::stop(const std::string& name, int signal)
{
    if (!isRunning(name)) {
        return false;
    }
    const pid_t pid = m_processes.at(name);
    m_processes.erase(name);
    ::kill(-pid, signal);
    if (!Reap(pid, StopGrace)) {
        ::kill(-pid, SIGKILL);
        Reap(pid, StopGrace);
    }
    // Whatever the leader started in its group goes with it.
    ::kill(-pid, SIGKILL);
    return true;
}

std::string ServerSandbox::log(const std::string& name) const
{
    std::ifstream file(m_root / (name + ".log"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

ServerSandbox::Result ServerSandbox::run(const std::vector<std::string>& arguments, std::chrono::seconds timeout) const
{
    const KorosCapture::Testing::ProcessResult result =
        KorosCapture::Testing::RunProcess(arguments, m_environment, std::nullopt, timeout);
    return {result.exitCode, result.out, result.err};
}

bool ServerSandbox::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace KorosServers
