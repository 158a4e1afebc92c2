/*
 * Drives one ProgramLog through its life and checks where lines from glog, GLib and FFmpeg end up.
 * A line is logged before the file is known, then KeepIn names the file, and further lines follow
 * while stderr is captured. Once the log object is gone, the file is read back whole and compared
 * with what the terminal received.
 */
#include "base/ProgramLog.h"

#include "TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>

extern "C" {
#include <libavutil/log.h>
}

#include <fstream>
#include <iterator>
#include <thread>

namespace KorosCapture {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream stream(path);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// GLib (GStreamer), FFmpeg and the back end's glog lines all end up in the file, the ones logged before it
// was opened too, and none reaches the terminal unless asked for.
TEST(ProgramLogTest, KeepsEveryLibrarysLinesInTheFileAndOffTheTerminal)
{
    // Before initialisation glog writes everything to stderr, as the program never lets it.
    if (!google::IsGoogleLoggingInitialized()) {
        // glog aborts when it is initialised twice in one process, hence the check.
        google::InitGoogleLogging("koros_capture_unit_tests");
    }
    const int level = FLAGS_minloglevel;
    // The info lines below must pass glog's own threshold, which is global to the process, so the
    // old level is put back after the block.
    FLAGS_minloglevel = google::GLOG_INFO;
    const Testing::TemporaryDirectory directory;
    const std::filesystem::path file = directory.Path() / "koros-capture.log";
    std::string terminal;
    {
        ProgramLog log;
        testing::internal::CaptureStderr();
        LOG(ERROR) << "Unsupported media type: 1836415096";
        log.KeepIn(file);
        g_warning("the server is gone");
        g_debug("debug stays off");
        // FFmpeg's line comes from a second thread and ends in its own newline. The file must hold
        // "encoder failed" with a single line end. Joining at once keeps the line inside the
        // captured stretch.
        std::thread([] { av_log(nullptr, AV_LOG_ERROR, "encoder %s", "failed\n"); }).join();
        LOG(INFO) << "an info line";
        terminal = testing::internal::GetCapturedStderr();
        // The three are the glog error from before KeepIn, the GLib warning and the FFmpeg error.
        // The info line does not count.
        EXPECT_EQ(log.Warnings(), 3U);

        ProgramLog::ShowOnTerminal(google::GLOG_WARNING);
        testing::internal::CaptureStderr();
        LOG(INFO) << "info stays off the terminal";
        LOG(WARNING) << "a warning shown";
        const std::string shown = testing::internal::GetCapturedStderr();
        // ShowOnTerminal is called on the class, not on this log, so the threshold is taken back
        // here.
        ProgramLog::ShowOnTerminal(std::nullopt);
        EXPECT_THAT(shown, AllOf(HasSubstr("a warning shown"), Not(HasSubstr("info stays off"))));
    }
    FLAGS_minloglevel = level;
    EXPECT_EQ(terminal, "");
    const std::string text = ReadText(file);
    EXPECT_THAT(text, AllOf(HasSubstr("] Unsupported media type: 1836415096\n"), HasSubstr("] the server is gone\n"),
                            HasSubstr("ffmpeg:0] encoder failed\n"), HasSubstr("] an info line\n"),
                            HasSubstr("info stays off the terminal"), Not(HasSubstr("debug stays off"))));
    // glog starts a line with its severity letter, so an E at position 0 shows both that the early
    // error comes first and that it was not rewritten at another level.
    EXPECT_EQ(text.find("E"), 0U) << "the error keeps its severity: " << text;
    EXPECT_LT(text.find("Unsupported"), text.find("the server is gone")) << "in the order logged";
}

} // namespace
} // namespace KorosCapture
