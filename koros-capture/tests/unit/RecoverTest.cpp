/*
 * Builds broken recording folders on disk, runs the recover command on them and checks what it
 * leaves behind. One helper writes a whole Matroska file, cuts its tail off and gives it the .part
 * name; others put events and a summary next to it. The first test then reads the finished media,
 * summary and events back and compares them with each other, while the second expects a refusal
 * that leaves the media untouched. The fixture gives each test its own directory.
 */
#include "base/CommandFailure.h"
#include "base/CommonOptions.h"
#include "cli/RecoverCommand.h"
#include "recording/MatroskaWriter.h"
#include "report/EventsCsv.h"

#include "fakes/Fakes.h"
#include "MediaReader.h"
#include "TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace KorosCapture {
namespace {

using Testing::MakeAudio;
using Testing::MakeFrame;
using testing::HasSubstr;

constexpr std::int64_t FRAMES = 90;

// A recording of 3 s at 30 fps with 10 ms audio buffers, cut after `keptFraction` of its bytes the way
// a killed program or a full disk leaves it, in `folder` as capture.mkv.part.
void WriteCutRecording(const std::filesystem::path& folder, double keptFraction)
{
    // The file is written whole under another name, then cut and renamed, so the folder ends up
    // with capture.mkv.part alone.
    const std::filesystem::path whole = folder / "whole.mkv";
    {
        MatroskaWriter writer(whole.string(), VideoTrackSpec{64, 48, FrameRate(30), VideoCodec::Ffv1},
                              AudioTrackSpec{48000, 2});
        // Timestamps below count from zero, so a frame's time is also its place in the recording.
        writer.SetOriginUs(0);
        std::int64_t audioUs = 0;
        for (std::int64_t frame = 0; frame < FRAMES; ++frame) {
            ASSERT_TRUE(writer.WriteVideo(*MakeFrame(64, 48, frame * 33'333, [frame](int x, int y) {
                return std::array<unsigned char, 4>{static_cast<unsigned char>(x * 3 + frame),
                                                    static_cast<unsigned char>(y * 5), 128, 255};
            })));
            // Audio catches up to the end of the current frame, which keeps both streams
            // interleaved in time: frame 0 gets the buffers at 0, 10, 20 and 30 ms, frame 1 those
            // at 40, 50 and 60 ms.
            for (; audioUs < (frame + 1) * 33'333; audioUs += 10'000) {
                ASSERT_TRUE(writer.WriteAudio(*MakeAudio(48000, 2, 480, audioUs)));
            }
        }
        writer.Finish();
    }
    // The writer is finished and destroyed by now, so nothing it still held can be added after the
    // cut. The cast drops any fraction of a byte.
    std::filesystem::resize_file(whole, static_cast<std::uintmax_t>(
                                            static_cast<double>(std::filesystem::file_size(whole)) * keptFraction));
    std::filesystem::rename(whole, folder / "capture.mkv.part");
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode keeps line ends as given, and the temporary stream closes at the end of the
    // statement, so the text is on disk on return.
    std::ofstream(path, std::ios::binary) << text;
}

nlohmann::json ReadJson(const std::filesystem::path& path)
{
    std::ifstream stream(path);
    // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
    return nlohmann::json::parse(stream, nullptr, false);
}

class RecoverTest : public testing::Test {
protected:
    Testing::TemporaryDirectory temporary;
    // Refers into `temporary`, so it has to be declared after it: members are initialised in order
    // of declaration.
    const std::filesystem::path& folder = temporary.Path();
};

TEST_F(RecoverTest, FinishesACutFileWithTheEventsAndSummaryOfARecordingThatRanOutOfRoom)
{
    WriteCutRecording(folder, 0.6);
    const std::vector<CaptureEvent> events = {{CaptureEvent::Kind::Frame, 1'000, 33'333, 12'288, 2'000},
                                              {CaptureEvent::Kind::Audio, 1'000, 10'000, 1'920, 11'000},
                                              {CaptureEvent::Kind::Frame, 34'333, 33'333, 12'288, 35'000}};
    // The last row stops in the middle and has no line end, as if writing broke off there.
    WriteText(folder / "events.csv", FormatEventsCsv(events) + "frame,67");
    WriteText(folder / "summary.json", R"({"stoppedBy": "write-error", "runStartUs": 0,
        "audio": {"sampleRate": 48000, "channels": 2}, "problems": ["writing stopped: No space left on device"]})");

    ASSERT_EQ(RunRecoverCommand(CommonOptions{}, folder), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "capture.mkv.part"));
    const Testing::MediaContents media = Testing::ReadMedia((folder / "capture.mkv").string(), true);
    ASSERT_EQ(media.streams.size(), 2u);
    // The order of the streams is not assumed, just that there are two.
    const auto& video = media.streams[0].kind == "video" ? media.streams[0] : media.streams[1];
    // The bounds are wide because 60% of the bytes need not be 60% of the frames.
    EXPECT_GT(video.ptsMs.size(), 10u);
    EXPECT_LT(video.ptsMs.size(), static_cast<std::size_t>(FRAMES)) << "the cut part is left out";

    const nlohmann::json summary = ReadJson(folder / "summary.json");
    EXPECT_EQ(summary["stoppedBy"], "write-error") << "why it stopped is kept";
    EXPECT_EQ(summary["recovered"], true);
    EXPECT_EQ(summary["written"]["videoFrames"], static_cast<std::int64_t>(video.ptsMs.size()));
    // The tolerance is more than one frame of 33 ms: with a last timestamp of 1766 ms, 1.716 to
    // 1.816 s would pass.
    EXPECT_NEAR(summary["written"]["seconds"].get<double>(), static_cast<double>(video.ptsMs.back()) / 1000.0, 0.05);
    // These totals follow the rows of events.csv, two frames and one 10 ms audio buffer, and not
    // the longer media file.
    EXPECT_EQ(summary["frames"], 2);
    EXPECT_EQ(summary["audioBuffers"], 1);
    EXPECT_DOUBLE_EQ(summary["audioSeconds"].get<double>(), 0.01);
    // The problem noted before recovery stays, and recovery adds none of its own.
    EXPECT_EQ(summary["problems"].size(), 1u);
    std::ifstream csv(folder / "events.csv");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(csv), {}), FormatEventsCsv(events)) << "the torn row goes";
}

TEST_F(RecoverTest, RefusesWhenAFileAndItsPartBothExist)
{
    WriteCutRecording(folder, 0.5);
    WriteText(folder / "events.csv", EventsCsvHeader());
    WriteText(folder / "events.csv.part", EventsCsvHeader());
    try {
        RunRecoverCommand(CommonOptions{}, folder);
        // FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
        FAIL() << "recovered with two sources of events";
    } catch (const CommandFailure& error) {
        EXPECT_THAT(error.what(), HasSubstr("events.csv and its .part both exist"));
    }
    // The refusal has to come before the media is renamed or finished, although the media alone
    // could have been recovered.
    EXPECT_TRUE(std::filesystem::exists(folder / "capture.mkv.part"));
    EXPECT_FALSE(std::filesystem::exists(folder / "capture.mkv"));
}

} // namespace
} // namespace KorosCapture
