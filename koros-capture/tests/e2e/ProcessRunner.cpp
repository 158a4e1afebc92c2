/*
 * Runs a program to its end and returns its standard output, standard error and exit status.
 * RunProcess prepares arguments and environment, forks, and then reads both pipes in a single loop
 * that also watches the timeout and an optional interrupt. Reading the two together matters,
 * because a child blocked on one full pipe would never finish the other. Timeouts and missed
 * interrupts are reported as test failures, and the result gathered so far is still returned.
 */
#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KorosCapture::Testing {

namespace {

// Both ends of a pipe, closed on destruction.
class Pipe {
public:
    Pipe()
    {
        // O_CLOEXEC closes the original ends when the child executes the program; the copies made
        // by dup2 do not inherit the flag and stay open.
        if (::pipe2(m_ends.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int Read() const noexcept { return m_ends[0]; }
    int Write() const noexcept { return m_ends[1]; }
    void CloseRead() noexcept { close(0); }
    void CloseWrite() noexcept { close(1); }

private:
    // The -1 makes a second call harmless: RunProcess closes ends early and the destructor closes
    // again, by which time the number could belong to another file.
    void close(std::size_t end) noexcept
    {
        if (m_ends[end] >= 0) {
            ::close(m_ends[end]);
            m_ends[end] = -1;
        }
    }

    std::array<int, 2> m_ends{-1, -1};
};

// Builds the child's environment from the current one without altering this process. An empty
// value removes the variable, so {"KOROS_SIMULATED_DEVICES", ""} unsets it and does not set it to
// nothing.
std::vector<std::string> Environment(const std::map<std::string, std::string>& changes)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

} // namespace

// Borrows the strings' buffers and adds the null pointer that exec calls need at the end. The
// strings must outlive the result and must not be changed meanwhile.
std::vector<char*> ExecPointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

ProcessResult RunProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                         const std::optional<InterruptPlan>& interrupt, std::chrono::seconds timeout,
                         std::optional<std::uint64_t> fileSizeLimit)
{
    ProcessResult result;
    // Everything that allocates is done before the fork, so the child only makes system calls
    // until it executes the program.
    std::vector<std::string> argumentStrings = arguments;
    std::vector<std::string> environmentStrings = Environment(environment);
    std::vector<char*> argv = ExecPointers(argumentStrings);
    std::vector<char*> envp = ExecPointers(environmentStrings);
    Pipe out;
    Pipe err;
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    if (child == 0) {
        ::dup2(out.Write(), STDOUT_FILENO);
        ::dup2(err.Write(), STDERR_FILENO);
        // Set in the child alone, so the test process keeps its own limit; the limit survives
        // execve. Status 126 means it could not be set, 127 that the program could not be
        // executed.
        if (fileSizeLimit) {
            const rlimit limit{*fileSizeLimit, *fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(126);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // While the parent held a write end, its reads would never reach end of file and the loop
    // below could not finish.
    out.CloseWrite();
    err.CloseWrite();

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::chrono::steady_clock::time_point> interruptAt;
    bool interrupted = false;
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
        // A closed end is -1, which poll ignores, so the finished stream is skipped. The 20 ms
        // limit keeps the checks below running while the child is silent.
        std::array<pollfd, 2> fds{{{out.Read(), POLLIN, 0}, {err.Read(), POLLIN, 0}}};
        ::poll(fds.data(), fds.size(), 20);
        std::array<char, 4096> buffer{};
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                (i == 0 ? result.out : result.err).append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
                (i == 0 ? out : err).CloseRead();
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // Searches all the text gathered so far, so a marker split over two reads is still found.
        // The delay counts from the first sighting.
        if (interrupt && !interruptAt && result.err.find(interrupt->whenStderrContains) != std::string::npos) {
            interruptAt = now + interrupt->delay;
        }
        if (interruptAt && !interrupted && now >= *interruptAt) {
            ::kill(child, interrupt->signal);
            interrupted = true;
        }
        if (now > deadline) {
            ADD_FAILURE() << "timed out: " << arguments.front();
            ::kill(child, SIGKILL);
            break;
        }
    }
    // Also reaps a child killed for the timeout, whose status then becomes 128 + 9 = 137.
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (interrupt && !interrupted) {
        ADD_FAILURE() << "the program ended before it could be interrupted";
    }
    return result;
}

} // namespace KorosCapture::Testing
