/*
 * Checks the way from captured frames and sound to the finished files. Sinks note events in an
 * EventLog and push media into a BoundedQueue, which a RecordingWriter drains into a
 * MatroskaWriter; a manual clock and made-up media keep times and sizes exact. The later tests
 * feed hand-written events through the statistics, the CSV and JSON output, the clock drift
 * measurement and the HTML page. SampleReport is the report they share, DriftingEvents makes long
 * runs with a known drift, and TickLabels reads axis labels back out of a page.
 */
#include "recording/AudioStreamSink.h"
#include "recording/BoundedQueue.h"
#include "recording/EventLog.h"
#include "recording/MatroskaWriter.h"
#include "recording/RecordingWriter.h"
#include "recording/VideoStreamSink.h"
#include "report/CaptureStatistics.h"
#include "report/EventsCsv.h"
#include "report/ClockDrift.h"
#include "report/HtmlReport.h"
#include "report/SummaryJson.h"

#include "fakes/Fakes.h"
#include "MediaReader.h"
#include "TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Proc/DataVideoFF.h>

#include <thread>
#include <vector>

namespace KorosCapture {
namespace {

using Testing::MakeAudio;
using Testing::MakeFrame;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The colour ignores the position and takes four bytes a pixel, so an 8x8 frame is 256 bytes, the
// size the writer tests push with.
const auto BLACK = [](int, int) { return std::array<unsigned char, 4>{0, 0, 0, 255}; };

TEST(BoundedQueueTest, RefusesWhatDoesNotFitAndDrainsAfterClose)
{
    // At most 3 items and 100 bytes. Items 1 and 3 fill the budget exactly (60 + 40), a refused
    // item uses up nothing, and item 4 still fits because it weighs 0 bytes.
    BoundedQueue<int> queue(3, 100);
    EXPECT_TRUE(queue.TryPush(1, 60));
    EXPECT_FALSE(queue.TryPush(2, 50)) << "over the byte budget";
    EXPECT_TRUE(queue.TryPush(3, 40));
    EXPECT_TRUE(queue.TryPush(4, 0));
    EXPECT_FALSE(queue.TryPush(5, 0)) << "over the item count";
    EXPECT_EQ(queue.Pop(), 1);
    queue.Close();
    // There is room again after the Pop (two items, 40 bytes), so only Close can be the reason for
    // this refusal. What was queued before it still comes out, in order, and then Pop returns no
    // value instead of waiting.
    EXPECT_FALSE(queue.TryPush(6, 0)) << "closed";
    EXPECT_EQ(queue.Pop(), 3);
    EXPECT_EQ(queue.Pop(), 4);
    EXPECT_EQ(queue.Pop(), std::nullopt);

    // One item larger than the whole budget still passes an empty queue rather than never passing.
    BoundedQueue<int> small(4, 10);
    EXPECT_TRUE(small.TryPush(7, 1000));
    // The oversized item has used up the budget, so even one byte more is refused until it is
    // popped.
    EXPECT_FALSE(small.TryPush(8, 1));
}

TEST(BoundedQueueTest, WakesAWaitingConsumer)
{
    BoundedQueue<int> queue(4, 100);
    std::optional<int> received;
    // Whether the consumer is already waiting or the push comes first is left to the scheduler,
    // and 42 must arrive either way. The join orders the write to `received` before the read
    // below.
    std::thread consumer([&] { received = queue.Pop(); });
    EXPECT_TRUE(queue.TryPush(42, 1));
    consumer.join();
    EXPECT_EQ(received, 42);
}

TEST(QueueBudgetTest, GrowsWithFrameSizeAndRateWithinItsBounds)
{
    const std::size_t frame1080 = 1920 * 1080 * 4;
    const std::size_t frame4k = 3840 * 2160 * 4;
    // One second of 48 kHz stereo at two bytes a sample is 192,000 bytes. The audio cases expect
    // two such seconds, 384,000 bytes.
    const std::size_t stereoSecond = 48000 * 2 * 2;
    struct Case {
        const char* name;
        std::optional<VideoTrackSpec> video;
        std::optional<AudioTrackSpec> audio;
        std::size_t expected;
    };
    // Below the cap the budget is one second of raw video: 640x480 at 30 gives 1,228,800 * 30 =
    // 36,864,000 bytes. The minimum of MIN_QUEUED_FRAMES frames wins over both the second, as at 1
    // fps, and the cap, as at 8K, where one frame alone is 132,710,400 bytes.
    const Case cases[] = {
        {"a second of 640x480 at 30", VideoTrackSpec{640, 480, FrameRate(30)}, std::nullopt, 640 * 480 * 4 * 30},
        {"1080p60 at the cap", VideoTrackSpec{1920, 1080, FrameRate(60)}, std::nullopt, MAX_QUEUE_BYTES},
        {"4K30 at the cap", VideoTrackSpec{3840, 2160, FrameRate(30)}, std::nullopt, MAX_QUEUE_BYTES},
        {"a slow rate still holds a few frames", VideoTrackSpec{1920, 1080, FrameRate(1)}, std::nullopt,
         MIN_QUEUED_FRAMES * frame1080},
        {"8K keeps its few frames above the cap", VideoTrackSpec{7680, 4320, FrameRate(30)}, std::nullopt,
         MIN_QUEUED_FRAMES * 4 * frame4k},
        {"audio alone", std::nullopt, AudioTrackSpec{48000, 2}, 2 * stereoSecond},
        {"both", VideoTrackSpec{640, 480, FrameRate(30)}, AudioTrackSpec{48000, 2},
         640 * 480 * 4 * 30 + 2 * stereoSecond},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(QueueBudgetBytes(test.video, test.audio), test.expected) << test.name;
    }
}

TEST(PercentileTest, UsesTheNearestRank)
{
    EXPECT_EQ(Percentile({}, 50), 0);
    EXPECT_EQ(Percentile({7}, 99), 7);
    // The rank is the percentage of the count, rounded up, in sorted order: 50% of 4 is rank 2,
    // which holds 2. No value is interpolated between neighbours, so the result is one of the
    // inputs, and an empty input gives 0.
    EXPECT_EQ(Percentile({4, 1, 3, 2}, 50), 2);
    EXPECT_EQ(Percentile({4, 1, 3, 2}, 75), 3);
    std::vector<std::int64_t> hundred;
    for (int i = 100; i >= 1; --i) {
        hundred.push_back(i);
    }
    EXPECT_EQ(Percentile(hundred, 99), 99);
    EXPECT_EQ(Percentile(hundred, 100), 100);
}

TEST(CaptureStatisticsTest, AddsUpEventsOfEachKind)
{
    using Kind = CaptureEvent::Kind;
    // The fields are kind, time stamp, duration, bytes and arrival. The frame stamps 1,050, 1,083
    // and 1,150 give the intervals 33 and 67, across the skipped frame that lies between the last
    // two.
    const std::vector<CaptureEvent> events = {
        {Kind::Audio, 1'000, 10'000, 1920, std::nullopt},
        {Kind::Frame, 1'050, 33'333, 100, std::nullopt},
        {Kind::Frame, 1'083, 33'333, 100, std::nullopt},
        {Kind::Skipped, 1'100, std::nullopt, 0, std::nullopt},
        {Kind::Frame, 1'150, 33'333, 100, std::nullopt},
        {Kind::DecodeError, 1'160, std::nullopt, 0, std::nullopt},
        {Kind::Audio, 11'000, 10'000, 1920, std::nullopt},
    };
    // The second argument is the start of the run, from which the first frame's latency is
    // counted: 1,050 - 1,000 = 50. The audio event at 1,000 plays no part in it.
    const CaptureStatistics statistics = CaptureStatistics::FromEvents(events, 1'000);
    EXPECT_EQ(statistics.frames, 3);
    EXPECT_EQ(statistics.skipped, 1);
    EXPECT_EQ(statistics.decodeErrors, 1);
    EXPECT_EQ(statistics.audioBuffers, 2);
    EXPECT_EQ(statistics.audioMicroseconds, 20'000);
    EXPECT_EQ(statistics.audioBytes, 3840u);
    EXPECT_EQ(statistics.firstFrameLatencyUs, 50);
    ASSERT_TRUE(statistics.frameIntervals);
    EXPECT_DOUBLE_EQ(statistics.frameIntervals->mean, 50.0);
    // With two intervals the median is rank 1, the smaller one, while the 99th percentile rounds
    // up to rank 2.
    EXPECT_EQ(statistics.frameIntervals->p50, 33);
    EXPECT_EQ(statistics.frameIntervals->p99, 67);
    EXPECT_EQ(statistics.frameIntervals->max, 67);

    const CaptureStatistics single = CaptureStatistics::FromEvents({{Kind::Frame, 5, 1, 1, std::nullopt}}, 0);
    EXPECT_EQ(single.firstFrameLatencyUs, 5);
    // One frame has a latency but no interval, so the interval figures are absent rather than
    // zero.
    EXPECT_FALSE(single.frameIntervals);
    EXPECT_FALSE(CaptureStatistics::FromEvents({}, 0).firstFrameLatencyUs);
}

TEST(AudioStreamSinkTest, ComputesBufferDurationsWithoutOverflow)
{
    const Pellix::Conf::SampleInfo stereo{48000, 2, Pellix::Conf::SAMPLE_FMT_S16, 2};
    EXPECT_EQ(AudioStreamSink::DurationUs(stereo, 1920), 10'000);
    // 1,919 bytes at 192,000 bytes a second are 9,994.79 us, and the fraction is cut off. The sum
    // works on bytes, not on whole sample frames: 479 whole frames would give 9,979.
    EXPECT_EQ(AudioStreamSink::DurationUs(stereo, 1919), 9'994);
    // A day of sound is 16,588,800,000 bytes, more than 32 bits can hold.
    EXPECT_EQ(AudioStreamSink::DurationUs(stereo, std::uint64_t{192000} * 3600 * 24), std::int64_t{86400} * 1'000'000);
    // A rate of zero or a negative channel count gives a duration of 0, so a broken format never
    // leads to a division by zero or a negative time.
    EXPECT_EQ(AudioStreamSink::DurationUs({0, 2, Pellix::Conf::SAMPLE_FMT_S16, 2}, 1920), 0);
    EXPECT_EQ(AudioStreamSink::DurationUs({48000, -2, Pellix::Conf::SAMPLE_FMT_S16, 2}, 1920), 0);
}

// --frames N: the file holds exactly N frames, however many more arrive before the capture stops.
TEST(StreamSinkTest, LeavesOutEverythingPastTheFrameLimit)
{
    Testing::ManualClock clock;
    EventLog events;
    // Sixteen items and 1 GiB are far more than the test needs, so only the frame limit can keep a
    // frame out of the queue.
    BoundedQueue<MediaItem> queue(16, 1 << 30);
    VideoStreamSink video(events, queue, clock);
    video.LimitFrames(2);
    video.OnFrame(MakeFrame(8, 8, 1'000'000, BLACK));
    video.OnDecodeError();
    EXPECT_FALSE(video.LimitReached()) << "a decode error is no frame";
    video.OnFrame(MakeFrame(8, 8, 1'033'333, BLACK));
    EXPECT_TRUE(video.LimitReached());
    video.OnFrame(MakeFrame(8, 8, 1'066'666, BLACK));
    video.OnFrameSkipped(nullptr);
    video.OnDecodeError();
    EXPECT_EQ(events.CurrentCounters().frames, 2);
    // The three events are the two frames and the decode error between them. After the limit not
    // even skipped frames and decode errors are noted, which keeps the event list in step with the
    // file.
    EXPECT_EQ(events.Snapshot().size(), 3u);
    // Without Close the last Pop below would wait for more media forever.
    queue.Close();
    int queued = 0;
    while (queue.Pop()) {
        ++queued;
    }
    EXPECT_EQ(queued, 2);
}

TEST(StreamSinkTest, NotesEveryEventAndCountsWhatTheQueueCouldNotTake)
{
    Testing::ManualClock clock;
    EventLog events;
    // Both sinks share one event log and one queue. With room for two items, the first frame and
    // the audio buffer fill it, and the second frame is the one that finds no place.
    BoundedQueue<MediaItem> queue(2, 1 << 30);
    VideoStreamSink video(events, queue, clock);
    AudioStreamSink audio(events, queue, clock);

    clock.now = 2'004'000;
    video.OnFrame(MakeFrame(8, 8, 2'000'000, BLACK));
    clock.now = 2'015'000;
    audio.OnFrame(MakeAudio(48000, 2, 480, 2'000'100));
    video.OnFrame(MakeFrame(8, 8, 2'033'333, BLACK));
    clock.now = 2'050'000;
    video.OnFrameSkipped(nullptr);
    video.OnDecodeError();
    EXPECT_FALSE(video.Terminated());
    // Termination sets a flag that can be asked for but adds no event, so the log below still has
    // six entries.
    video.OnTerminate();
    EXPECT_TRUE(video.Terminated());

    EXPECT_EQ(video.Dropped(), 1);
    EXPECT_EQ(audio.Dropped(), 0);
    const std::vector<CaptureEvent> log = events.Snapshot();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].kind, CaptureEvent::Kind::Frame);
    EXPECT_EQ(log[0].timestampUs, 2'000'000);
    EXPECT_EQ(log[0].durationUs, 33'333);
    EXPECT_EQ(log[0].bytes, 8u * 8u * 4u);
    EXPECT_EQ(log[0].arrivalUs, 2'004'000);
    EXPECT_EQ(log[1].kind, CaptureEvent::Kind::Audio);
    EXPECT_EQ(log[1].arrivalUs, 2'015'000);
    EXPECT_EQ(log[1].durationUs, 10'000);
    EXPECT_EQ(log[1].bytes, 1920u);
    EXPECT_EQ(log[2].kind, CaptureEvent::Kind::Frame) << "a dropped frame still arrived";
    EXPECT_EQ(log[3].kind, CaptureEvent::Kind::Dropped) << "and is marked as dropped";
    EXPECT_EQ(log[3].timestampUs, 2'033'333);
    EXPECT_EQ(log[4].kind, CaptureEvent::Kind::Skipped);
    EXPECT_EQ(log[4].timestampUs, 2'050'000) << "without a stamp of its own, the arrival time";
    EXPECT_EQ(log[5].kind, CaptureEvent::Kind::DecodeError);
    const EventLog::Counters counters = events.CurrentCounters();
    // The counter goes by frames that arrived, so the dropped one is included.
    EXPECT_EQ(counters.frames, 2);
    EXPECT_EQ(counters.skipped, 1);
    EXPECT_EQ(counters.audioMicroseconds, 10'000);
    EXPECT_EQ(counters.audioBytes, 1920u);
}

// Frames of the encoder's lag released at once: how many of them the next frames of that size reuse.
std::size_t RecycledOf(std::size_t released, int size)
{
    // The fill value 7 marks the storage. Whatever comes back with a 7 in its first byte was
    // handed out before, since the frames created below are not filled.
    std::vector<Pellix::SP<Pellix::Proc::IDataVideo>> frames;
    for (std::size_t i = 0; i < released; ++i) {
        frames.push_back(MakeFrame(size, size, 0, [](int, int) { return std::array<unsigned char, 4>{7, 7, 7, 7}; }));
    }
    // Dropping the references is what hands the planes back, so it has to come before the second
    // loop.
    frames.clear();
    std::size_t recycled = 0;
    for (std::size_t i = 0; i < released; ++i) {
        // The new frames stay in the vector, so a recycled plane cannot go back and be counted
        // twice.
        frames.push_back(Pellix::Proc::DataVideoFF::Create(Pellix::PIX_FMT_BGRA, {size, size, 1, 1}));
        recycled += frames.back()->GetPlane(0).data[0] == 7;
    }
    return recycled;
}

TEST(StreamSinkTest, RecycledFramesCoverTheQueueWhileTheSinkLives)
{
    constexpr std::size_t QUEUED_FRAMES = 40;
    constexpr int SIZE = 16;
    const std::size_t beyondQueue = QUEUED_FRAMES + Pellix::Proc::DataVideoFF::PLANES_BEYOND_QUEUE;
    // Planes left over from earlier tests would otherwise be handed out here and blur the count.
    Pellix::Proc::DataVideoFF::ReleaseRecycledStorage();
    Testing::ManualClock clock;
    EventLog events;
    // The byte budget sets the number here, not the item count: 40 frames of 16 * 16 * 4 = 1,024
    // bytes are 40,960 bytes, while 1,024 items would be allowed.
    BoundedQueue<MediaItem> queue(1024, QUEUED_FRAMES * SIZE * SIZE * 4);
    {
        VideoStreamSink video(events, queue, clock);
        // The sink learns the frame size from a frame that arrives, so one has to pass before the
        // allowance is measured.
        video.OnFrame(MakeFrame(SIZE, SIZE, 0, BLACK));
        // Five more frames are released than may be kept, which shows that the allowance is an
        // upper limit and not merely large enough.
        EXPECT_EQ(RecycledOf(beyondQueue + 5, SIZE), beyondQueue);
    }
    // The planes kept under the larger allowance have to go first, or they would be counted
    // against the defaults.
    Pellix::Proc::DataVideoFF::ReleaseRecycledStorage();
    EXPECT_EQ(RecycledOf(beyondQueue, SIZE), Pellix::Proc::DataVideoFF::DEFAULT_RECYCLED_PLANES)
        << "the defaults are back";
}

TEST(RecordingWriterTest, WritesQueuedMediaInOrderAndKeepsFirstAndLastFrame)
{
    Testing::TemporaryDirectory directory;
    const std::string path = (directory.Path() / "capture.mkv").string();
    BoundedQueue<MediaItem> queue(64, 1 << 30);
    auto matroska =
        std::make_unique<MatroskaWriter>(path, VideoTrackSpec{8, 8, FrameRate(30), VideoCodec::Ffv1}, std::nullopt);
    // With the origin at 0 the file's times are the frames' own stamps: 1,000 us becomes 1 ms, and
    // steps of 40,000 us become 40 ms.
    matroska->SetOriginUs(0);
    RecordingWriter writer(std::move(matroska), queue);
    std::vector<Pellix::SP<Pellix::Proc::IDataVideo>> frames;
    for (int i = 0; i < 5; ++i) {
        frames.push_back(MakeFrame(8, 8, 1'000 + i * 40'000, BLACK));
        ASSERT_TRUE(queue.TryPush(MediaItem{frames.back(), nullptr}, 256));
    }
    ASSERT_TRUE(queue.TryPush(MediaItem{nullptr, MakeAudio(48000, 2, 480, 0)}, 1920));
    // The test does not close the queue itself. Finish has to write what is still waiting before
    // it reports, or the counts below would come up short.
    const RecordingWriter::Outcome outcome = writer.Finish();
    EXPECT_TRUE(outcome.failure.empty()) << outcome.failure;
    EXPECT_EQ(outcome.videoFramesWritten, 5);
    // A buffer without a track to go to is counted and explained but is no failure, so `failure`
    // stays empty and the video is finished normally.
    EXPECT_EQ(outcome.audioRejected, 1) << "the file has no audio track";
    EXPECT_THAT(outcome.firstRejection, HasSubstr("no audio track"));
    EXPECT_EQ(outcome.firstFrame, frames.front());
    EXPECT_EQ(outcome.lastFrame, frames.back());
    // The steps are 40 ms although the track is declared at 30 fps, so the stamps decide the times
    // and not the nominal rate.
    EXPECT_THAT(Testing::ReadMedia(path, false).streams.at(0).ptsMs, ElementsAre(1, 41, 81, 121, 161));
}

// A device whose every write fails as a full disk does: the writer stops, and the file cannot get its end.
TEST(RecordingWriterTest, AWriteThatFailsStopsWritingAndLeavesTheFileUnfinished)
{
    BoundedQueue<MediaItem> queue(64, 1 << 30);
    // On Linux, writing to /dev/full fails with ENOSPC, whose message is the one expected below.
    // No disk has to be filled for it.
    auto matroska = std::make_unique<MatroskaWriter>("/dev/full", VideoTrackSpec{8, 8, FrameRate(30), VideoCodec::Ffv1},
                                                     std::nullopt);
    matroska->SetOriginUs(0);
    RecordingWriter writer(std::move(matroska), queue);
    for (int i = 0; i < 5; ++i) {
        // The queue must take all five frames even if the writer has already failed by then, so a
        // failure does not show up as a refused push.
        ASSERT_TRUE(queue.TryPush(MediaItem{MakeFrame(8, 8, 1'000 + i * 40'000, BLACK), nullptr}, 256));
    }
    const RecordingWriter::Outcome outcome = writer.Finish();
    EXPECT_TRUE(writer.HasFailed());
    EXPECT_THAT(outcome.failure, HasSubstr("No space left on device"));
    EXPECT_FALSE(outcome.finished);
    EXPECT_LE(outcome.videoFramesWritten, 1) << "nothing is written after the failure";
}

RecordingReport SampleReport()
{
    RecordingReport report;
    // The markup and the escape character in the names are there for the HTML test, which checks
    // that neither reaches the page as it is.
    report.video = RecordingReport::Track{"cam</td>", "Cam <b>era</b>\x1b", 1, "640x480", "30/1", "ffv1", 640, 480, 0, 0,
                                          "level 3, 4 slices, 4 threads", "asked for"};
    report.audio = RecordingReport::Track{"mic", "Mic", 0, "PCM", "", "", 0, 0, 48000, 2, "", ""};
    report.runStartUs = 1'000'000;
    report.requestedSeconds = 1;
    report.recordedSeconds = 1.01;
    report.stoppedBy = StopReason::Duration;
    using Kind = CaptureEvent::Kind;
    // The first two frame stamps are 33,333 us apart and the last two 66,667, with the skipped
    // frame in between. The widest gap from stamp to arrival is the audio buffer's 11,000 us.
    report.events = {{Kind::Frame, 1'050'000, 33'333, 1'228'800, 1'052'000},
                     {Kind::Audio, 1'050'000, 10'000, 1920, 1'061'000},
                     {Kind::Frame, 1'083'333, 33'333, 1'228'800, 1'085'000},
                     {Kind::Skipped, 1'100'000, std::nullopt, 0, std::nullopt},
                     {Kind::Frame, 1'150'000, 33'333, 1'228'800, 1'152'000},
                     {Kind::DecodeError, 1'160'000, std::nullopt, 0, std::nullopt}};
    // The statistics are worked out once from the events as they are now. A test that changes
    // `events` afterwards keeps these figures unless it computes them again.
    report.statistics = CaptureStatistics::FromEvents(report.events, report.runStartUs);
    report.videoFramesWritten = 3;
    report.audioBuffersWritten = 1;
    return report;
}

TEST(RecordingFilesTest, CsvHasOneRowPerEventAndMatchesTheSummary)
{
    const RecordingReport report = SampleReport();
    const std::string csv = FormatEventsCsv(report.events);
    // A missing duration or arrival is an empty field, not a 0, so the skipped row reads ",,0,":
    // no duration, zero bytes, no arrival.
    EXPECT_EQ(csv, "kind,timestamp_us,duration_us,bytes,arrival_us\n"
                   "frame,1050000,33333,1228800,1052000\n"
                   "audio,1050000,10000,1920,1061000\n"
                   "frame,1083333,33333,1228800,1085000\n"
                   "skipped,1100000,,0,\n"
                   "frame,1150000,33333,1228800,1152000\n"
                   "decode_error,1160000,,0,\n");
    const nlohmann::json summary = BuildSummaryJson(report);
    EXPECT_EQ(summary["frames"], 3);
    EXPECT_EQ(summary["skipped"], 1);
    EXPECT_EQ(summary["decodeErrors"], 1);
    EXPECT_EQ(summary["audioBuffers"], 1);
    EXPECT_DOUBLE_EQ(summary["audioSeconds"].get<double>(), 0.01);
    EXPECT_EQ(summary["firstFrameLatencyUs"], 50'000);
    EXPECT_EQ(summary["frameIntervalUs"]["max"], 66'667);
    EXPECT_EQ(summary["video"]["frameRate"], "30/1");
    EXPECT_EQ(summary["audio"]["sampleRate"], 48000);
    // Names with bytes that are not UTF-8 still give valid JSON.
    RecordingReport odd = report;
    odd.video->deviceName = "bad\xFF";
    // nlohmann's plain dump throws on bytes that are not UTF-8, so the text has to go through
    // DumpJson.
    EXPECT_NO_THROW(nlohmann::json::parse(DumpJson(BuildSummaryJson(odd))));
}

// A killed recording's events.csv.part may end anywhere, even inside a number.
TEST(RecordingFilesTest, CsvReadsBackUpToItsFirstRowThatIsNotWhole)
{
    const std::vector<CaptureEvent> events = SampleReport().events;
    const std::string csv = FormatEventsCsv(events);
    EXPECT_EQ(FormatEventsCsv(ParseEventsCsv(csv)), csv);
    const std::string lastRow = "decode_error,1160000,,0,\n";
    // Cutting 1 byte takes only the line end, 10 leaves "decode_error,11", in the middle of the
    // number, and 24 leaves a lone "d". The row has to go each time: "11" would otherwise pass for
    // a time stamp.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{10}, lastRow.size() - 1}) {
        const std::vector<CaptureEvent> read = ParseEventsCsv(csv.substr(0, csv.size() - cut));
        EXPECT_EQ(FormatEventsCsv(read), csv.substr(0, csv.size() - lastRow.size())) << "cut " << cut;
    }
    EXPECT_EQ(ParseEventsCsv("frame,1,2,3,4\n").size(), 0u) << "no header";
    // Reading stops at the first bad row instead of skipping it, so the good row after it is not
    // taken either and one event remains.
    EXPECT_EQ(ParseEventsCsv(EventsCsvHeader() + "frame,1,2,3,4\nframe,x,2,3,4\nframe,4,5,6,7\n").size(), 1u);
    // An empty arrival is a valid row, while one that is not a number ends the reading.
    EXPECT_EQ(ParseEventsCsv(EventsCsvHeader() + "frame,1,2,3,\nframe,1,2,3,x\nframe,4,5,6,7\n").size(), 1u);
    EXPECT_EQ(ParseEventsCsv(EventsCsvHeader() + "frame,1,2,3\n").size(), 0u) << "a row without its arrival field";
    EXPECT_EQ(ParseEventsCsv(EventsCsvHeader() + "blink,1,2,3,4\n").size(), 0u);
    // A file of the time before rows carried their arrival.
    const std::vector<CaptureEvent> earlier =
        ParseEventsCsv("kind,timestamp_us,duration_us,bytes\nframe,1,2,3\naudio,4,,5\nframe,6,7,8,9\n");
    ASSERT_EQ(earlier.size(), 2u) << "a row with an arrival field under the earlier header is not whole";
    EXPECT_EQ(earlier[1].kind, CaptureEvent::Kind::Audio);
    EXPECT_FALSE(earlier[0].arrivalUs);
    EXPECT_FALSE(earlier[1].durationUs);
}

std::vector<std::string> TickLabels(const std::string& svg)
{
    std::vector<std::string> labels;
    const std::string open = "class=\"tick\"";
    // Labels are gathered from the whole text in document order, so those of several plots follow
    // one another in a single list.
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        // The label is the text between the end of the opening tag and the next "<". This works as
        // long as a tick holds plain text and no nested element.
        const std::size_t start = svg.find('>', at) + 1;
        labels.push_back(svg.substr(start, svg.find('<', start) - start));
    }
    return labels;
}

TEST(HtmlReportTest, HasRoundTicksAKeyForEveryMarkAndNoRowsForAnAbsentMedium)
{
    RecordingReport report = SampleReport();
    report.startedAt = "2026-12-24T05:01:02.123Z";
    report.hostName = "bench-7";
    // The page shows 12.3 MB, so it divides by 1,000,000; units of 1,048,576 bytes would give
    // 11.8.
    report.recordingBytes = 12'345'678;
    // The stamp is that of the second frame, just as a sink notes a dropped frame next to its
    // arrival.
    report.events.push_back({CaptureEvent::Kind::Dropped, 1'083'333, std::nullopt, 0, std::nullopt});
    const std::string html = RenderHtmlReport(report, {}, {});
    // Seconds up to 1.16, intervals up to 66.7 ms (plus headroom), stamp to arrival up to 11 ms.
    EXPECT_EQ(TickLabels(html), (std::vector<std::string>{"0.0", "0.5", "1.0", "1.5", "0", "20", "40", "60", "80",
                                                          "0.0", "0.5", "1.0", "1.5", "0", "5", "10", "15"}));
    // The mark in the plot and its key.
    EXPECT_THAT(html, AllOf(testing::ContainsRegex("<line class=\"dropped\" x1=\"[0-9]{2,}\\."),
                            HasSubstr("frame the encoder queue dropped")));
    EXPECT_THAT(html, AllOf(HasSubstr("frame the platform skipped"), HasSubstr("frame that could not be decoded"),
                            HasSubstr("median interval"), HasSubstr("2026-12-24T05:01:02.123Z (UTC) on bench-7"),
                            HasSubstr("12.3 MB"), HasSubstr("30 fps")));

    RecordingReport audioOnly = report;
    // The frame events stay in the list, so it is the missing track that has to hide the video
    // rows and plot.
    audioOnly.video.reset();
    audioOnly.audio->channels = 1;
    const std::string audioHtml = RenderHtmlReport(audioOnly, {}, {});
    EXPECT_THAT(audioHtml, AllOf(Not(HasSubstr("<th>Frames</th>")), Not(HasSubstr("Frame intervals")),
                                 HasSubstr("1 channel,"), HasSubstr("<th>Audio</th>")));
}

// Stamps that advance `ppm` faster than their arrivals and lie `offsetUs` before them, give or take a jitter
// of up to `jitterUs` that averages out.
std::vector<CaptureEvent> DriftingEvents(CaptureEvent::Kind kind, std::int64_t everyUs, double ppm, std::int64_t offsetUs,
                                         std::int64_t jitterUs)
{
    constexpr std::int64_t clockStart = 800'000'000'000;
    std::vector<CaptureEvent> events;
    for (std::int64_t i = 0; i < 3000; ++i) {
        const std::int64_t arrival = clockStart + i * everyUs;
        // 7919 leaves 8 when divided by 9 and shares no factor with it, so any nine events in a
        // row take each step from -4 to 4 once and sum to zero. With `jitterUs` 2,000 the steps
        // are 500 us apart.
        const std::int64_t jitter = (i * 7919 % 9 - 4) * jitterUs / 4;
        const auto stamp = static_cast<std::int64_t>(std::llround(static_cast<double>(i * everyUs) * (1 + ppm / 1e6))) +
                           clockStart - offsetUs - jitter;
        events.push_back({kind, stamp, everyUs, 100, arrival});
    }
    return events;
}

TEST(ClockDriftTest, FindsEachClocksRateAgainstArrivalAndTheirDifference)
{
    std::vector<CaptureEvent> events = DriftingEvents(CaptureEvent::Kind::Frame, 33'333, -20, 5'000, 2'000);
    // These 3,000 buffers span about 30 s, in which 30 ppm add up to only 900 us, less than the
    // jitter of 2,000. Comparing just the first and last event would not be exact enough; the rate
    // has to come from the whole run.
    const std::vector<CaptureEvent> audio = DriftingEvents(CaptureEvent::Kind::Audio, 10'000, 30, 20'000, 2'000);
    events.insert(events.end(), audio.begin(), audio.end());
    // Rows without an arrival (skipped frames, decode errors, older files) are left out.
    events.push_back({CaptureEvent::Kind::Frame, 0, std::nullopt, 0, std::nullopt});
    // This row does have an arrival, so its kind alone must exclude it. A stamp of 1 at such a
    // late arrival would ruin the measured rate.
    events.push_back({CaptureEvent::Kind::Skipped, 1, std::nullopt, 0, 900'000'000'000});
    const ClockDrift drift = MeasureClockDrift(events);
    ASSERT_TRUE(drift.videoPpm && drift.audioPpm);
    EXPECT_NEAR(*drift.videoPpm, -20, 0.5);
    EXPECT_NEAR(*drift.audioPpm, 30, 0.5);
    // Audio minus video: 30 - (-20) = 50. The tolerance is the sum of the two above.
    EXPECT_NEAR(drift.AudioAgainstVideoPpm().value_or(0), 50, 1);

    EXPECT_FALSE(StampRatePpm({}));
    EXPECT_FALSE(StampRatePpm({{5, 5}}));
    EXPECT_FALSE(StampRatePpm({{5, 5}, {5, 9}})) << "arrivals that do not spread";
    // Each pair is the arrival, then the stamp. The stamp gains 100 us in 1,000,000 us of arrival,
    // which is +100 ppm. Fewer than two points, or points with the same arrival, have no slope and
    // give no value.
    EXPECT_NEAR(StampRatePpm({{0, 0}, {1'000'000, 1'000'100}}).value_or(0), 100, 1e-6);
    EXPECT_FALSE(MeasureClockDrift({}).AudioAgainstVideoPpm());
}

TEST(HtmlReportTest, PlotsTimeStampsAgainstArrivalAndNamesTheDrift)
{
    RecordingReport report = SampleReport();
    report.events = DriftingEvents(CaptureEvent::Kind::Frame, 33'333, 0, 5'000, 0);
    const std::vector<CaptureEvent> audio = DriftingEvents(CaptureEvent::Kind::Audio, 10'000, 50, 20'000, 0);
    report.events.insert(report.events.end(), audio.begin(), audio.end());
    report.runStartUs = report.events.front().timestampUs;
    const std::string html = RenderHtmlReport(report, {}, {});
    EXPECT_THAT(html, AllOf(HasSubstr("Time stamps against arrival"), HasSubstr("<polyline class=\"audio-series\""),
                            HasSubstr("video +0.0 ppm, audio +50.0 ppm"),
                            HasSubstr("the audio clock runs +50.0 ppm against the video clock")));
    EXPECT_THAT(html, Not(HasSubstr("Audio buffers"))) << "the plot of buffer sizes is gone";

    // Stamps later than their arrival (a clock ahead of the capture clock) reach below zero.
    RecordingReport ahead = report;
    for (CaptureEvent& event : ahead.events) {
        // Video stamps lay 5 ms before their arrival and now lie 25 ms after it, so the axis has
        // to reach down to the round value -30. The label at zero must not carry the sign of a
        // rounded negative number.
        event.timestampUs += 30'000;
    }
    const std::vector<std::string> ticks = TickLabels(RenderHtmlReport(ahead, {}, {}));
    EXPECT_THAT(ticks, testing::Contains("-30"));
    EXPECT_THAT(ticks, Not(testing::Contains("-0")));

    RecordingReport videoOnly = report;
    // The audio events remain, and only the track is gone. The search text includes the points
    // attribute so that it finds a drawn line, not just any mention of the class name.
    videoOnly.audio.reset();
    EXPECT_THAT(RenderHtmlReport(videoOnly, {}, {}),
                AllOf(HasSubstr("video +0.0 ppm"), Not(HasSubstr("audio +")), Not(HasSubstr("audio-series\" points"))));

    RecordingReport noArrivals = SampleReport();
    for (CaptureEvent& event : noArrivals.events) {
        event.arrivalUs.reset();
    }
    EXPECT_THAT(RenderHtmlReport(noArrivals, {}, {}),
                AllOf(Not(HasSubstr("Time stamps against arrival")), Not(HasSubstr("Clock drift"))));
}

TEST(HtmlReportTest, IsSelfContainedAndEscapesWhatTheBackEndSays)
{
    // Four bytes are enough, because the image is embedded as given: they encode to "iVBORw==".
    // The empty second image is what gives "Last frame: none".
    const std::string html = RenderHtmlReport(SampleReport(), {0x89, 'P', 'N', 'G'}, {});
    EXPECT_THAT(html, HasSubstr("<svg"));
    EXPECT_THAT(html, HasSubstr("<polyline class=\"series\""));
    EXPECT_THAT(html, HasSubstr("class=\"skipped\""));
    EXPECT_THAT(html, HasSubstr("class=\"decode-error\""));
    EXPECT_THAT(html, HasSubstr("src=\"data:image/png;base64,iVBORw==\""));
    EXPECT_THAT(html, HasSubstr("Last frame: none"));
    // The escape character appears as the four visible characters \x1b, and the tags as entities,
    // so the name stays readable without acting as markup.
    EXPECT_THAT(html, HasSubstr("Cam &lt;b&gt;era&lt;/b&gt;\\x1b"));
    EXPECT_THAT(html, HasSubstr("cam&lt;/td&gt;"));
    EXPECT_THAT(html, Not(HasSubstr("<b>era")));
    EXPECT_THAT(html, Not(HasSubstr("<script")));
    EXPECT_THAT(html, Not(HasSubstr("src=\"http")));
    EXPECT_THAT(html, Not(HasSubstr("Runtime error")));

    RecordingReport failed = SampleReport();
    // The row for the runtime error belongs to this stop reason; the sample report, which stopped
    // by duration, must not show it. The reason text is escaped like the device names.
    failed.stoppedBy = StopReason::RuntimeError;
    failed.runtimeErrorReason = "The device <cam> was disconnected";
    EXPECT_THAT(RenderHtmlReport(failed, {}, {}),
                HasSubstr("<th>Runtime error</th><td>The device &lt;cam&gt; was disconnected</td>"));
}

} // namespace
} // namespace KorosCapture
