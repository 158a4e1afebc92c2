/*
 * Runs the built program as a child process and checks its `preview` command from outside: exit
 * codes, output text, the HTTP stream and the page in a browser. A preview that has to stay up
 * goes through RunningPreview, whose constructor spawns it and whose WaitForUrl must return an
 * address before a test can fetch anything; runs that end by themselves go through RunProcess.
 * Pictures taken from the stream or from a screenshot are turned into raw pixels by Decode, and
 * Crop and HasDigits then judge the corner that shows the frame number. Output files and pictures
 * go into the fixture's temporary directory.
 */
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; posix_spawn below needs it to hand on the
// environment.
extern char** environ;

namespace KorosCapture {
namespace {

using namespace std::chrono_literals;
using Testing::ProcessResult;
using Testing::RunProcess;
using testing::HasSubstr;

const std::string PROGRAM = KOROS_CAPTURE_PROGRAM;
// Empty when the back end was not built; SetUp skips the tests then.
const std::string PLUGIN = KOROS_CAPTURE_PLUGIN;
// ffmpeg comes in the same package as ffprobe.
const std::string FFMPEG = (std::filesystem::path(KOROS_FFPROBE).parent_path() / "ffmpeg").string();
// Sanitized programs start slowly.
constexpr auto STARTUP_LIMIT = 30s;
// Both limits bound a failing run only: the loops that use them poll and return as soon as the
// awaited thing happens.
constexpr auto STOP_LIMIT = 10s;

// A file that does not exist reads as empty, so WaitForUrl may poll before there is any output.
std::string ReadWhole(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), {});
}

// The PATH folder decides before the name does: the first folder with any of the names wins, and
// the order of `names` matters only within one folder. An unset PATH finds nothing.
std::optional<std::string> FindOnPath(const std::vector<std::string>& names)
{
    const char* const path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        for (const std::string& name : names) {
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate.string();
            }
        }
    }
    return std::nullopt;
}

// `koros-capture preview` running in the background, its output in files, stopped by its PID.
class RunningPreview {
public:
    // Spawns at once and does not report a failure: m_pid is then -1, WaitForUrl returns an empty
    // string and Interrupt returns nothing.
    RunningPreview(const std::filesystem::path& directory, const std::vector<std::string>& arguments)
        : m_out(directory / "preview.out")
        , m_err(directory / "preview.err")
    {
        std::vector<std::string> command = {PROGRAM, "--plugin", PLUGIN, "--device-source", "simulated", "preview"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // The pointers lead into the strings of `command`, so it must not change or go away before
        // the spawn.
        std::vector<char*> argv = Testing::ExecPointers(command);
        // Files instead of pipes: the child cannot block on a full pipe while nobody reads, and
        // Output can read everything again at any time.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The default devices, whatever the calling shell has set.
        ::unsetenv("KOROS_SIMULATED_DEVICES");
        ::unsetenv("KOROS_SIMULATED_HOTPLUG");
        // The child gets `environ` as it is now, so the two variables have to be removed before
        // this call. posix_spawn returns an error number on failure and may leave the PID
        // undefined, hence the explicit -1.
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    // Ends a child that a failed assertion or an expired limit left running, and reaps it so that
    // no zombie stays. The check matters: kill with PID -1 would signal every process the user may
    // signal.
    ~RunningPreview()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // Two objects with the same PID would both kill and reap it, the second one perhaps hitting an
    // unrelated process.
    RunningPreview(const RunningPreview&) = delete;
    RunningPreview& operator=(const RunningPreview&) = delete;

    // The page's address from the start line; empty when none came within the limit or the program ended.
    std::string WaitForUrl()
    {
        // The steady clock does not jump when the system time is set, so the limit keeps its
        // length.
        const auto deadline = std::chrono::steady_clock::now() + STARTUP_LIMIT;
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string out = ReadWhole(m_out);
            const std::size_t start = out.find("http://");
            const std::size_t end = out.find("/ ", start);
            if (start != std::string::npos && end != std::string::npos) {
                return out.substr(start, end + 1 - start);
            }
            // WNOHANG gives 0 while the child runs. Once it gives the PID, the child is reaped and
            // the number may be reused, so m_pid must be cleared before the destructor could
            // signal it.
            if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return "";
    }

    // Sends SIGINT; the exit status, or empty when the program did not end within the limit.
    std::optional<int> Interrupt()
    {
        // Also the case after an earlier call, or WaitForUrl, has seen the program end.
        if (m_pid <= 0) {
            return std::nullopt;
        }
        ::kill(m_pid, SIGINT);
        const auto deadline = std::chrono::steady_clock::now() + STOP_LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                // A death by signal is told apart as shells do it: an exit with 0 gives 0, while
                // SIGINT (2) killing the program outright gives 130. Comparing with 0 therefore
                // also proves that the program handled the signal itself.
                return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
            }
            std::this_thread::sleep_for(10ms);
        }
        // m_pid stays set, which leaves the child to the destructor's SIGKILL.
        return std::nullopt;
    }

    std::string Output() const { return "stdout:\n" + ReadWhole(m_out) + "\nstderr:\n" + ReadWhole(m_err); }

private:
    std::filesystem::path m_out;
    std::filesystem::path m_err;
    // Positive exactly while there is a child that has not been reaped; every kill and waitpid
    // depends on that.
    pid_t m_pid = -1;
    int m_status = 0;
};

// One GET on a fresh connection, read to its end; the body, or empty on any failure.
std::string Fetch(const std::string& url, const std::string& path)
{
    // The last colon is the one before the port, as the scheme has one too; stoi stops at the
    // slash, so "40123/" gives 40123. The host in `url` is ignored and the connection goes to
    // 127.0.0.1. An empty `url` would make stoi throw, so assert on WaitForUrl first.
    const std::size_t colon = url.rfind(':');
    const int port = std::stoi(url.substr(colon + 1));
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Five seconds for each recv, not for the whole reply. When it runs out, recv returns -1, the
    // loop ends and what has arrived so far is used.
    timeval limit{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string response;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // The loop below reads until the server closes; without "Connection: close" a server that
        // keeps connections open would hold it until the receive limit.
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[8192];
        ssize_t count = 0;
        while ((count = ::recv(socket, buffer, sizeof buffer, 0)) > 0) {
            response.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(socket);
    // The blank line ends the headers. The status line is not looked at, so a reply with an empty
    // body and a failed connection give the same result.
    const std::size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? "" : response.substr(body + 4);
}

// A picture file's pixels as RGB24, decoded by ffmpeg.
struct Pixels {
    int width = 0;
    int height = 0;
    // Three bytes a pixel, rows from the top without padding.
    std::string rgb;

    // The rectangle's bytes, row after row.
    std::string Crop(int x, int y, int w, int h) const
    {
        // Rows below the picture are left out, but the width is not clipped: x + w must not exceed
        // `width`, or bytes of the next row slip in. For Crop(8, 8, 80, 60) of an 800 pixel wide
        // picture the first row starts at byte (8 * 800 + 8) * 3 = 19224 and gives 240 bytes.
        std::string crop;
        for (int row = y; row < y + h && row < height; ++row) {
            crop += rgb.substr(static_cast<std::size_t>((row * width + x) * 3), static_cast<std::size_t>(w * 3));
        }
        return crop;
    }
};

// Raw video carries no size, so ffprobe is asked for it first and answers in the form "640,480".
// Failures are recorded with EXPECT and the function goes on, so a caller can get an empty or
// incomplete picture back.
Pixels Decode(const std::filesystem::path& picture)
{
    Pixels pixels;
    const ProcessResult probe = RunProcess({KOROS_FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=width,height", "-of", "csv=p=0", picture.string()});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    std::sscanf(probe.out.c_str(), "%d,%d", &pixels.width, &pixels.height);
    const ProcessResult decoded =
        RunProcess({FFMPEG, "-v", "error", "-i", picture.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    pixels.rgb = decoded.out;
    // Crop computes its offsets from width and height, so they have to agree with the bytes.
    EXPECT_EQ(pixels.rgb.size(), static_cast<std::size_t>(pixels.width * pixels.height * 3)) << picture;
    return pixels;
}

// Dark and light pixels both: the simulated camera's frame number, white digits on black.
bool HasDigits(const std::string& crop)
{
    bool dark = false;
    bool light = false;
    for (std::size_t i = 0; i + 2 < crop.size(); i += 3) {
        int sum = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            // Where char is signed, a byte of 255 would add -1 without the cast, and white would
            // count as dark.
            sum += static_cast<unsigned char>(crop[i + c]);
        }
        // The sum runs from 0 to 765, so dark means below 40 a channel on average and light above
        // 213. An evenly grey or an empty crop gives false.
        dark = dark || sum < 120;
        light = light || sum > 640;
    }
    return dark && light;
}

// Each test gets its own instance, and with it a fresh directory.
class PreviewTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running.
        if (PLUGIN.empty()) {
            GTEST_SKIP() << "the back end is not built";
        }
    }

    // Must stay declared before `directory`, which refers to a path inside it and is initialised
    // after it.
    const Testing::TemporaryDirectory temporary;
    const std::filesystem::path& directory = temporary.Path();
};

// ffmpeg, as any MJPEG viewer, reads the stream alone; its parts are JPEG pictures of consecutive frames.
TEST_F(PreviewTest, StreamAloneGivesJpegPicturesOfTheLiveFramesAndInterruptEndsIt)
{
    // Port 0 lets the kernel choose a free one, so tests do not collide with each other or with a
    // running service; the real port is known from WaitForUrl only.
    RunningPreview preview(directory, {"--video", "camera:3", "--listen", "127.0.0.1:0"});
    const std::string url = preview.WaitForUrl();
    ASSERT_FALSE(url.empty()) << preview.Output();
    EXPECT_THAT(preview.Output(), HasSubstr("sim-camera-0 (Simulated Camera) 640x480 at 30 fps (setting 3)"));

    // "-c copy" writes the parts as they came, without decoding, so the files show what the server
    // sent. The image2 muxer numbers from 1, hence part1.jpg and part2.jpg.
    const ProcessResult copied = RunProcess({FFMPEG, "-v", "error", "-i", url + "stream.mjpg", "-frames:v", "2", "-c",
                                             "copy", "-f", "image2", (directory / "part%d.jpg").string()},
                                            {}, std::nullopt, 30s);
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    const std::string first = ReadWhole(directory / "part1.jpg");
    const std::string second = ReadWhole(directory / "part2.jpg");
    ASSERT_GT(first.size(), 2u);
    EXPECT_EQ(first.substr(0, 2), "\xff\xd8") << "a JPEG picture";
    const Pixels one = Decode(directory / "part1.jpg");
    const Pixels two = Decode(directory / "part2.jpg");
    EXPECT_EQ(one.width, 640);
    EXPECT_EQ(one.height, 480);
    // The frame number in the top left corner changed.
    EXPECT_TRUE(HasDigits(one.Crop(0, 0, 80, 60)));
    EXPECT_NE(one.Crop(0, 0, 80, 60), two.Crop(0, 0, 80, 60));

    // With exceptions off, an empty or broken body gives a discarded value, which fails the next
    // assertion instead of throwing.
    const nlohmann::json stats = nlohmann::json::parse(Fetch(url, "/stats.json"), nullptr, false);
    ASSERT_TRUE(stats.is_object());
    EXPECT_EQ(stats["schemaVersion"], 1);
    EXPECT_EQ(stats["device"]["name"], "Simulated Camera");
    EXPECT_EQ(stats["setting"]["width"], 640);
    EXPECT_GT(stats["frames"].get<int>(), 0);
    EXPECT_GE(stats["encoded"].get<int>(), 2);
#ifndef KOROS_CAPTURE_E2E_TIMING_UNCHECKED
    // Accepts 27 to 33 frames a second.
    EXPECT_NEAR(stats["fps"].get<double>(), 30.0, 3.0);
#else
    EXPECT_GT(stats["fps"].get<double>(), 0.0);
#endif
    EXPECT_FALSE(stats["intervalsMs"].empty());
    // Fetch sends the path exactly as written, where many HTTP clients would resolve the ".."
    // themselves before sending.
    EXPECT_EQ(Fetch(url, "/../koros-capture.log"), "") << "no other path is served";

    EXPECT_EQ(preview.Interrupt(), std::optional<int>(0)) << preview.Output();
}

// Headless Chromium loads the page: the picture in it moves and the page names the device.
TEST_F(PreviewTest, BrowserShowsTheMovingPictureAndTheDevice)
{
    const std::optional<std::string> browser = FindOnPath({"chromium-headless-shell", "chromium"});
    if (!browser) {
        GTEST_SKIP() << "no headless Chromium (Debian package chromium-headless-shell) to load the page in";
    }
    RunningPreview preview(directory, {"--video", "camera:3", "--listen", "127.0.0.1:0"});
    const std::string url = preview.WaitForUrl();
    ASSERT_FALSE(url.empty()) << preview.Output();

    // The address goes last, after the options of the call. HOME and the profile lie in the
    // temporary directory, so the user's own browser settings neither influence the result nor get
    // changed. Runs share the profile, which works because RunProcess waits for one browser to end
    // before the next starts.
    const auto run = [&](const std::vector<std::string>& what) {
        std::vector<std::string> command = {*browser, "--headless", "--no-sandbox", "--disable-gpu",
                                            "--hide-scrollbars", "--no-first-run", "--window-size=800,700",
                                            "--user-data-dir=" + (directory / "profile").string()};
        command.insert(command.end(), what.begin(), what.end());
        command.push_back(url);
        return RunProcess(command, {{"HOME", directory.string()}}, std::nullopt, 60s);
    };
    // The page puts the picture at its top left corner, 8 pixels in; the digits are in the picture's.
    std::vector<std::string> corners;
    // Up to six tries for two shots with digits; each is a new browser loading the page from the
    // start.
    for (int shot = 0; shot < 6 && corners.size() < 2; ++shot) {
        const std::filesystem::path file = directory / ("shot" + std::to_string(shot) + ".png");
        const ProcessResult taken = run({"--screenshot=" + file.string()});
        ASSERT_EQ(taken.exitCode, 0) << taken.err;
        const Pixels pixels = Decode(file);
        // The window's width in pixels: at any other scale the crop below would miss the picture's
        // corner.
        ASSERT_EQ(pixels.width, 800);
        const std::string corner = pixels.Crop(8, 8, 80, 60);
        // A shot taken before the first picture showed has no digits yet.
        if (HasDigits(corner)) {
            corners.push_back(corner);
        }
        // About nine frames at 30 a second, enough for the number to move on.
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_EQ(corners.size(), 2u) << "screenshots with the picture in them";
    EXPECT_NE(corners[0], corners[1]) << "the frame number changed between the screenshots";

    // Prints the page's document as the browser holds it after loading, where the screenshots
    // showed pixels only.
    const ProcessResult dom = run({"--dump-dom"});
    ASSERT_EQ(dom.exitCode, 0) << dom.err;
    EXPECT_THAT(dom.out, HasSubstr("<span id=\"device\">Simulated Camera (sim-camera-0)</span>"));
    EXPECT_THAT(dom.out, HasSubstr("640x480 at 30 fps (setting 3)"));

    EXPECT_EQ(preview.Interrupt(), std::optional<int>(0)) << preview.Output();
}

// A camera that goes away ends the preview with the reason, without waiting for Ctrl-C.
TEST_F(PreviewTest, AnUnpluggedCameraEndsThePreviewWithTheReason)
{
    // No interrupt plan is passed, so the program has to end by itself; the 30 seconds are there
    // for when it does not.
    const ProcessResult result =
        RunProcess({PROGRAM, "--plugin", PLUGIN, "--device-source", "simulated", "preview", "--video",
                    "sim-hotplug-camera:3", "--listen", "127.0.0.1:0"},
                   {{"KOROS_SIMULATED_DEVICES", ""}, {"KOROS_SIMULATED_HOTPLUG", "1"}}, std::nullopt, 30s);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_THAT(result.err,
                HasSubstr("error: runtime error during the preview: The device sim-hotplug-camera was disconnected"));
}

// The HTTP library and the TLS libraries it links are mapped only by the module, for the preview.
TEST_F(PreviewTest, OnlyThePreviewLoadsTheHttpLibrary)
{
    const auto loadsHttp = [](const std::string& loaderLog) {
        return loaderLog.find("libcpp-httplib") != std::string::npos || loaderLog.find("libssl") != std::string::npos;
    };
    // LD_DEBUG=files makes the glibc loader report on stderr the libraries it loads, including
    // those opened at run time.
    const std::map<std::string, std::string> environment = {{"KOROS_SIMULATED_DEVICES", ""}, {"LD_DEBUG", "files"}};
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"devices", "--json"}, {"watch", "--for", "100ms"}, {"--help"}}) {
        std::vector<std::string> command = {PROGRAM, "--plugin", PLUGIN, "--device-source", "simulated"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ProcessResult result = RunProcess(command, environment);
        EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(arguments);
        // Without this check the next one would pass on a loader that printed nothing at all.
        EXPECT_THAT(result.err, HasSubstr("file=")) << "the loader reported nothing";
        EXPECT_FALSE(loadsHttp(result.err)) << testing::PrintToString(arguments);
    }
    // The unknown device makes the command end by itself with 2, so no running preview has to be
    // stopped, yet the module is already loaded by then.
    const ProcessResult preview = RunProcess(
        {PROGRAM, "--plugin", PLUGIN, "--device-source", "simulated", "preview", "--video", "nope"}, environment);
    EXPECT_EQ(preview.exitCode, 2) << preview.err;
    EXPECT_TRUE(loadsHttp(preview.err)) << "the preview's module was loaded";
}

// `message` is a part of stderr, not the whole of it.
struct RefusedPreview {
    std::vector<std::string> arguments;
    std::string message;
};

// Refused before anything is loaded or bound, with the usage line.
TEST_F(PreviewTest, MalformedOptionsAreRefusedBeforeTheCameraOpens)
{
    // 70000 is above the highest port, 65535, and "::1:8080" has no brackets to separate an IPv6
    // address from its port.
    const std::vector<RefusedPreview> cases = {
        {{"--listen", "localhost:8080"}, "--listen \"localhost:8080\" is not a numeric address and port"},
        {{"--listen", "127.0.0.1"}, "is not a numeric address and port"},
        {{"--listen", "127.0.0.1:70000"}, "is not a numeric address and port"},
        {{"--listen", "::1:8080"}, "is not a numeric address and port"},
        {{"--fps", "fast"}, "--fps \"fast\" is not a frame rate"},
        {{"--size", "big"}, "--size \"big\" is not a frame size"},
        {{"--video", "nope"}, "unknown device \"nope\""},
        {{"--video", "camera", "--size", "123x45"}, "123x45"},
    };
    // Exit code 2 stands for a refused command line here, in contrast to the 1 of a preview that
    // fails while running or cannot bind its port.
    for (const RefusedPreview& c : cases) {
        std::vector<std::string> command = {PROGRAM, "--plugin", PLUGIN, "--device-source", "simulated", "preview"};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult result = RunProcess(command, {{"KOROS_SIMULATED_DEVICES", ""}});
        EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(c.arguments) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message)) << testing::PrintToString(c.arguments);
        EXPECT_THAT(result.err, HasSubstr("Usage: koros-capture preview"));
    }
}

// An address other machines reach is taken when written out, and said as a warning; a port in use is refused.
TEST_F(PreviewTest, AnAddressBeyondLoopbackIsWarnedAboutAndABusyPortRefused)
{
    RunningPreview open(directory, {"--video", "camera:3", "--listen", "0.0.0.0:0"});
    const std::string url = open.WaitForUrl();
    ASSERT_FALSE(url.empty()) << open.Output();
    const std::string port = url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
    EXPECT_THAT(open.Output(), HasSubstr("warning: 0.0.0.0:" + port + " is not a loopback address: anyone who can "
                                         "reach it can watch this camera"));
    EXPECT_FALSE(Fetch(url, "/stats.json").empty()) << "served on every address, loopback too";

    // `open` must still be running here, as it is what occupies the port; it is interrupted only
    // afterwards.
    const ProcessResult busy = RunProcess(
        {PROGRAM, "--plugin", PLUGIN, "--device-source", "simulated", "preview", "--listen", "0.0.0.0:" + port});
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_THAT(busy.err, HasSubstr("cannot listen on 0.0.0.0:" + port + ": Address already in use"));
    EXPECT_EQ(open.Interrupt(), std::optional<int>(0)) << open.Output();
}

} // namespace
} // namespace KorosCapture
