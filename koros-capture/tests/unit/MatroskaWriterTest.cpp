/*
 * Writes Matroska files from synthetic frames and audio buffers, then reads them back through
 * FFmpeg and compares codecs, time stamps, durations, pixels and tags. The tests follow one
 * sequence: construct a MatroskaWriter with its tracks, set the origin, write media, call Finish,
 * and open the file only after the writer is gone. Constructor problems throw CommandFailure,
 * while media that does not fit makes a write return false and leaves its reason in LastRejection.
 * Further tests cover the choice of encoding and the FrameConverter, where reference counts show
 * whether a captured plane is shared or copied.
 */
#include "base/CommandFailure.h"
#include "recording/MatroskaWriter.h"

#include "fakes/Fakes.h"
#include "MediaReader.h"
#include "TemporaryDirectory.h"

#include <Pellix/RefCountImpl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <cstdlib>

namespace KorosCapture {
namespace {

using Testing::MakeAudio;
using Testing::MakeFrame;
using Testing::MediaContents;
using Testing::ReadMedia;
using testing::ElementsAre;
using testing::HasSubstr;

// Five seconds in microseconds. The stamps in the tests are this plus an offset, so a writer that
// failed to subtract the origin would be 5000 ms off.
constexpr std::int64_t ORIGIN = 5'000'000;

// Blue top-left, green top-right, red bottom-left, white bottom-right (as B, G, R, A bytes).
std::array<unsigned char, 4> Quadrants(int x, int y, int width, int height)
{
    // For a 64x48 picture the right half starts at x = 32 and the bottom half at y = 24. The four
    // colours differ, so a flip in either direction or a swap of red and blue is visible.
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    if (!right && !bottom) {
        return {255, 0, 0, 255};
    }
    if (right && !bottom) {
        return {0, 255, 0, 255};
    }
    if (!right) {
        return {0, 0, 255, 255};
    }
    return {255, 255, 255, 255};
}

// A frame stored bottom row first, as some platforms hand them over.
class BottomUpFrame final : public Testing::Counted<Pellix::Proc::IDataVideo> {
public:
    BottomUpFrame(int width, int height, std::int64_t stamp)
        : m_width(width)
        , m_height(height)
        , m_stamp(stamp)
        , m_bytes(static_cast<std::size_t>(width * height * 4))
    {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto pixel = Quadrants(x, y, width, height);
                // Picture row y is stored in memory row height - 1 - y. At 50x20 the top row goes
                // to memory row 19, which starts at byte 19 * 50 * 4 = 3800.
                std::memcpy(&m_bytes[static_cast<std::size_t>(((height - 1 - y) * width + x) * 4)], pixel.data(), 4);
            }
        }
    }
    void SetTimestamp(std::int64_t stamp) override { m_stamp = stamp; }
    std::int64_t GetTimestamp() const override { return m_stamp; }
    // A duration is discarded, and GetDuration answers NO_TIMESTAMP, so the writer has to cope
    // with a frame that does not know how long it lasts.
    void SetDuration(std::int64_t) override {}
    std::int64_t GetDuration() const override { return Pellix::Proc::NO_TIMESTAMP; }
    Pellix::PixFmt GetPixelFormat() const override { return Pellix::PIX_FMT_BGRA; }
    Pellix::Conf::FrameInfo GetFrameInfo() const override { return {m_width, m_height, 1, 1}; }
    // The data pointer is the first byte in memory, which belongs to the bottom row of the
    // picture, and the stride stays positive. Code that walks the bytes by stride alone therefore
    // gets the picture upside down.
    Pellix::Proc::Details::PlaneTemplate<false> GetPlane(int) override
    {
        return {m_bytes.data(), m_width * 4, static_cast<std::size_t>(m_width * 4),
                static_cast<std::size_t>(m_height), 0, true};
    }
    Pellix::Proc::Details::PlaneTemplate<true> GetPlane(int) const override
    {
        return {m_bytes.data(), m_width * 4, static_cast<std::size_t>(m_width * 4),
                static_cast<std::size_t>(m_height), 0, true};
    }
    int GetPlaneCount() const override { return 1; }

private:
    int m_width;
    int m_height;
    std::int64_t m_stamp;
    std::vector<unsigned char> m_bytes;
};

class MatroskaWriterTest : public testing::Test {
protected:
    std::string path() const { return (directory.Path() / "capture.mkv").string(); }

    // A padded top-down frame and a bottom-up one, each written alone and read back pixel for pixel.
    void ExpectPixelsExactFromPaddedAndBottomUpPlanes(VideoCodec codec)
    {
        // 50 pixels are 200 bytes, padded to 256 per row by the frame; the second frame is stored bottom-up.
        constexpr int width = 50;
        constexpr int height = 20;
        {
            MatroskaWriter writer(path(), VideoTrackSpec{width, height, FrameRate(25), codec}, std::nullopt);
            writer.SetOriginUs(0);
            // Each pixel encodes its own position: blue is x * 5, at most 245, and green is y *
            // 12, at most 228, so neither wraps around in a byte. Treating padding as pixels would
            // shift the rows and give wrong values.
            ASSERT_TRUE(writer.WriteVideo(*MakeFrame(width, height, 0, [](int x, int y) {
                return std::array<unsigned char, 4>{static_cast<unsigned char>(x * 5), static_cast<unsigned char>(y * 12),
                                                    static_cast<unsigned char>(x + y), 255};
            })));
            // Finish comes before the end of the scope, and the file is read only after both.
            writer.Finish();
        }
        const MediaContents padded = ReadMedia(path(), true);
        ASSERT_EQ(padded.pictureWidth, width);
        // The four corners catch shifted or cropped rows, and one inner point catches a skew. At
        // 23,7 the expected red, green and blue are 30, 84 and 115.
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {49, 0}, {0, 19}, {49, 19}, {23, 7}}) {
            const auto rgb = padded.Rgb(x, y);
            EXPECT_EQ(rgb[0], x + y) << x << "," << y;
            EXPECT_EQ(rgb[1], y * 12) << x << "," << y;
            EXPECT_EQ(rgb[2], x * 5) << x << "," << y;
        }

        // Without this, a second writer that produced nothing would leave the first file to be
        // read in its place.
        std::filesystem::remove(path());
        {
            MatroskaWriter writer(path(), VideoTrackSpec{width, height, FrameRate(25), codec}, std::nullopt);
            const Pellix::SP<Pellix::Proc::IDataVideo> frame(new BottomUpFrame(width, height, 0));
            ASSERT_TRUE(writer.WriteVideo(*frame)) << writer.LastRejection();
            writer.Finish();
        }
        const MediaContents bottomUp = ReadMedia(path(), true);
        // Blue belongs in the top left corner although the memory begins with the red and white
        // bottom row.
        EXPECT_EQ(bottomUp.Rgb(0, 0), (std::array<unsigned char, 3>{0, 0, 255}));
        EXPECT_EQ(bottomUp.Rgb(width - 1, 0), (std::array<unsigned char, 3>{0, 255, 0}));
        EXPECT_EQ(bottomUp.Rgb(0, height - 1), (std::array<unsigned char, 3>{255, 0, 0}));
    }

    Testing::TemporaryDirectory directory;
};

// Runs the same checks once for each codec, on top of the directory and path helpers of
// MatroskaWriterTest.
class MatroskaCodecTest : public MatroskaWriterTest, public testing::WithParamInterface<VideoCodec> {};

TEST_P(MatroskaCodecTest, WritesBothTracksWithTheCapturedTimeStamps)
{
    {
        MatroskaWriter writer(path(), VideoTrackSpec{64, 48, FrameRate(30), GetParam()}, AudioTrackSpec{48000, 2});
        writer.SetOriginUs(ORIGIN);
        for (int i = 0; i < 10; ++i) {
            const auto frame = MakeFrame(64, 48, ORIGIN + 100'000 + i * 33'333,
                                         [](int x, int y) { return Quadrants(x, y, 64, 48); });
            ASSERT_TRUE(writer.WriteVideo(*frame)) << writer.LastRejection();
            // 1600 samples at 48000 Hz last 33.333 ms, the same as the step between stamps, so the
            // buffers join without gaps and add up to 16000 samples.
            ASSERT_TRUE(writer.WriteAudio(*MakeAudio(48000, 2, 1600, ORIGIN + 100'000 + i * 33'333)))
                << writer.LastRejection();
        }
        writer.Finish();
        EXPECT_EQ(writer.VideoFramesWritten(), 10);
        EXPECT_EQ(writer.AudioBuffersWritten(), 10);
    }
    const MediaContents contents = ReadMedia(path(), true);
    ASSERT_EQ(contents.streams.size(), 2u);
    const MediaContents::Stream& video = contents.streams[0];
    EXPECT_EQ(video.kind, "video");
    // The codec asked for can be resolved to another one depending on size, rate and processors.
    // The expectation is therefore computed for the machine running the test and not taken
    // straight from the parameter.
    const VideoCodec written = ChooseVideoEncoding(GetParam(), 64, 48, 30, UsableCores()).codec;
    EXPECT_EQ(video.codec, avcodec_get_name(VideoCodecInfo(written).id));
    EXPECT_EQ(video.width, 64);
    EXPECT_EQ(video.height, 48);
    // Microseconds are cut down to whole milliseconds, not rounded: frame 3 lies 199,999 us after
    // the origin and is written at 199.
    EXPECT_THAT(video.ptsMs, ElementsAre(100, 133, 166, 199, 233, 266, 299, 333, 366, 399));
    const MediaContents::Stream& audio = contents.streams[1];
    EXPECT_EQ(audio.codec, "pcm_s16le");
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.samples, 16000);
    ASSERT_FALSE(audio.ptsMs.empty());
    EXPECT_EQ(audio.ptsMs.front(), 100);
    // Colours survive, allowing for chroma subsampling of h264 near the edges: sample quadrant centres.
    ASSERT_EQ(contents.pictureWidth, 64);
    // Allows a difference of 24 per channel, since a lossy codec does not return exact values. The
    // subtraction is done in int, so a value below the expected one does not wrap around.
    const auto near = [](std::array<unsigned char, 3> actual, std::array<int, 3> expected) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(actual[static_cast<std::size_t>(c)] - expected[static_cast<std::size_t>(c)]) > 24) {
                return false;
            }
        }
        return true;
    };
    // The quadrants are 32x24 pixels, which puts their centres at 16 or 48 across and 12 or 36
    // down.
    EXPECT_TRUE(near(contents.Rgb(16, 12), {0, 0, 255}));
    EXPECT_TRUE(near(contents.Rgb(48, 12), {0, 255, 0}));
    EXPECT_TRUE(near(contents.Rgb(16, 36), {255, 0, 0}));
    EXPECT_TRUE(near(contents.Rgb(48, 36), {255, 255, 255}));
}

// The written length, and the file's, end where the last frame ends, not where it starts.
TEST_P(MatroskaCodecTest, TheWrittenLengthEndsWithTheLastFramesDuration)
{
    std::int64_t written = 0;
    {
        MatroskaWriter writer(path(), VideoTrackSpec{64, 48, FrameRate(30), GetParam()}, std::nullopt);
        writer.SetOriginUs(ORIGIN);
        for (int i = 0; i < 3; ++i) {
            const auto frame = MakeFrame(64, 48, ORIGIN + 100'000 + i * 33'333,
                                         [](int x, int y) { return Quadrants(x, y, 64, 48); });
            // MakeFrame takes no duration, so it is set separately; the written length depends on
            // it.
            frame->SetDuration(33'333);
            ASSERT_TRUE(writer.WriteVideo(*frame)) << writer.LastRejection();
        }
        writer.Finish();
        // Taken after Finish but while the writer still exists, because the scope ends right after
        // it.
        written = writer.WrittenMicroseconds();
    }
    // The last frame begins 166,666 us after the origin. Start and duration are each cut to whole
    // milliseconds, 166 + 33 = 199, so the sum is 199,000 us and not 199,999.
    EXPECT_EQ(written, 199'000) << "the last frame starts at 166 ms and lasts 33 ms";
    const MediaContents contents = ReadMedia(path(), false);
    ASSERT_EQ(contents.streams.size(), 1u);
    const MediaContents::Stream& video = contents.streams[0];
    ASSERT_EQ(video.ptsMs.size(), 3u);
    ASSERT_EQ(video.durationsMs.size(), 3u);
    EXPECT_EQ(video.ptsMs.back() + video.durationsMs.back(), 199);
}

// Collects the codecs from the table itself, so that the parameterized tests need no list of their
// own.
std::vector<VideoCodec> EveryCodec()
{
    std::vector<VideoCodec> codecs;
    for (const VideoCodecEntry& entry : VideoCodecs()) {
        codecs.push_back(entry.codec);
    }
    return codecs;
}

// Every entry of the codec table, so a new one is checked against ffprobe too.
INSTANTIATE_TEST_SUITE_P(Codecs, MatroskaCodecTest, testing::ValuesIn(EveryCodec()),
                         [](const testing::TestParamInfo<VideoCodec>& info) {
                             std::string name = VideoCodecName(info.param);
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, and codec names may contain a hyphen.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Both lossless encodings, each fed the captured plane without a copy where it can be.
TEST_F(MatroskaWriterTest, KeepsPixelsExactFromPaddedAndBottomUpPlanes)
{
    for (const VideoCodec codec : {VideoCodec::Ffv1, VideoCodec::H264Lossless, VideoCodec::RawVideo}) {
        // The checks sit in a shared helper, so a failure there would not tell which codec it
        // belongs to without this trace.
        SCOPED_TRACE(VideoCodecName(codec));
        std::filesystem::remove(path());
        // A failed ASSERT inside the helper returns from the helper alone, and the loop goes on
        // with the next codec. The file of the previous codec is removed first, so that it cannot
        // be mistaken for the new one.
        ExpectPixelsExactFromPaddedAndBottomUpPlanes(codec);
    }
}

// rawvideo writes a captured plane of unpadded rows as the packet itself: FFmpeg's decoder reads the
// captured pixels back, and no packet keeps the frame once it is written.
TEST_F(MatroskaWriterTest, RawVideoWritesAnUnpaddedPlaneAsItsPacket)
{
    constexpr int width = 64;
    constexpr int height = 48;
    // The largest values are 63 * 3 = 189, 47 * 5 = 235 and 63 for x ^ y, so no channel overflows
    // its byte.
    const auto pixel = [](int x, int y) {
        return std::array<unsigned char, 4>{static_cast<unsigned char>(x * 3), static_cast<unsigned char>(y * 5),
                                            static_cast<unsigned char>(x ^ y), 255};
    };
    {
        MatroskaWriter writer(path(), VideoTrackSpec{width, height, FrameRate(25), VideoCodec::RawVideo}, std::nullopt);
        writer.SetOriginUs(0);
        Pellix::SP<Pellix::Proc::IDataVideo> previous;
        std::int32_t heldByTest = 0;
        for (int i = 0; i < 3; ++i) {
            const auto frame = MakeFrame(width, height, i * 40'000, pixel);
            // 64 pixels of four bytes fill exactly 256 bytes. If MakeFrame padded this width, the
            // plane could not serve as the packet and the test would prove nothing.
            ASSERT_EQ(frame->GetPlane(0).stride, width * 4) << "the case needs a plane without padding";
            // Counted before the write, while this test is the frame's only user. It is the level
            // to which the count must return.
            heldByTest = frame->GetRefCount();
            ASSERT_TRUE(writer.WriteVideo(*frame)) << writer.LastRejection();
            // The converter shares the last frame until the next one comes; nothing else may keep it.
            if (previous) {
                // By now the earlier frame is held through previous alone, just as the new one was
                // held through frame alone when it was counted, so the two counts can be compared.
                // A higher count means that a packet or the muxer still keeps the frame.
                EXPECT_EQ(previous->GetRefCount(), heldByTest) << "frame " << i - 1 << " is held after its packet";
            }
            previous = frame;
        }
        writer.Finish();
        EXPECT_EQ(writer.VideoFramesWritten(), 3);
    }
    const MediaContents contents = ReadMedia(path(), true);
    ASSERT_EQ(contents.streams.size(), 1u);
    EXPECT_EQ(contents.streams[0].codec, "rawvideo");
    EXPECT_THAT(contents.streams[0].ptsMs, ElementsAre(0, 40, 80));
    ASSERT_EQ(contents.pictureWidth, width);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {63, 0}, {0, 47}, {63, 47}, {21, 30}}) {
        const auto bgra = pixel(x, y);
        // The pixel function gives B, G, R and the reader gives R, G, B, hence the reversed
        // indexes.
        EXPECT_EQ(contents.Rgb(x, y), (std::array<unsigned char, 3>{bgra[2], bgra[1], bgra[0]})) << x << "," << y;
    }
}

TEST(VideoEncodingTest, AutomaticKeepsFfv1OnlyWhereTheProcessorsKeepUp)
{
    struct Case {
        int width;
        int height;
        double fps;
        int cores;
        VideoCodec asked;
        VideoCodec expected;
        const char* settings;
    };
    // What counts is the load per processor. 1080p at 60 on 2 cores and 2160p at 30 on 4 both come
    // to about 62 million pixels a second each, and Automatic leaves FFV1. 640x480 at 30 on 2
    // cores and 1080p at 30 on 15 come to 4.6 and 4.1 million, and FFV1 stays. A codec named
    // outright is kept under any of these loads, as the fifth row shows with the load of the
    // first.
    const Case cases[] = {
        {1920, 1080, 60, 2, VideoCodec::Automatic, VideoCodec::H264Lossless,
         "qp 0 (lossless), preset ultrafast, sync-lookahead 0, 2 threads"},
        {3840, 2160, 30, 4, VideoCodec::Automatic, VideoCodec::H264Lossless,
         "qp 0 (lossless), preset ultrafast, sync-lookahead 0, 4 threads"},
        {640, 480, 30, 2, VideoCodec::Automatic, VideoCodec::Ffv1, "level 3, 4 slices, 2 threads"},
        {1920, 1080, 30, 15, VideoCodec::Automatic, VideoCodec::Ffv1, "level 3, 16 slices, 15 threads"},
        {1920, 1080, 60, 2, VideoCodec::Ffv1, VideoCodec::Ffv1, "level 3, 4 slices, 2 threads"},
        {3840, 2160, 30, 64, VideoCodec::H264, VideoCodec::H264, "preset veryfast, tune zerolatency"},
    };
    for (const Case& test : cases) {
        const VideoEncoding encoding = ChooseVideoEncoding(test.asked, test.width, test.height, test.fps, test.cores);
        const std::string name = std::to_string(test.width) + "x" + std::to_string(test.height) + "@" +
                                 std::to_string(test.fps) + " on " + std::to_string(test.cores);
        EXPECT_EQ(encoding.codec, test.expected) << name;
        EXPECT_EQ(encoding.settings, test.settings) << name;
        // The reason has to tell the two ways apart: a choice made from the machine's processors,
        // or one that the user made.
        EXPECT_THAT(encoding.reason, HasSubstr(test.asked == VideoCodec::Automatic ? "processors" : "asked for")) << name;
    }
}

// The encoder reads the captured plane itself where the layout allows, and the captured frame lives as
// long as the FFmpeg frame that shares it.
TEST(FrameConverterTest, SharesTheCapturedPlaneOnlyWhereTheLayoutAllows)
{
    const auto frame = MakeFrame(64, 48, 0, [](int x, int y) { return Quadrants(x, y, 64, 48); });
    // The baseline for the counts below, which are all given relative to it.
    const std::int32_t heldByTest = frame->GetRefCount();
    {
        // BGR0 has the byte order of BGRA with the fourth byte ignored, so the captured plane can
        // be used as it is.
        FrameConverter converter(AV_PIX_FMT_BGR0, 64, 48);
        AVFrame* const shared = converter.Convert(*frame);
        ASSERT_NE(shared, nullptr) << converter.LastRejection();
        EXPECT_TRUE(converter.LastShared());
        // Equal addresses prove the sharing: the FFmpeg frame points at the captured bytes and
        // takes over their stride.
        EXPECT_EQ(shared->data[0], frame->GetPlane(0).Row(0));
        EXPECT_EQ(shared->linesize[0], frame->GetPlane(0).stride);
        // Stands in for an encoder that keeps a picture after the call. av_frame_clone adds a
        // reference to the same FFmpeg buffer, so the captured frame is still held only once more
        // than before.
        FrameHandle encoderCopy(av_frame_clone(shared));
        EXPECT_EQ(frame->GetRefCount(), heldByTest + 1);
        // The converter gives up its first share and takes a new one, but the clone keeps the
        // first alive, which makes two. Resetting the clone leaves one, and destroying the
        // converter leaves none.
        converter.Convert(*frame);
        EXPECT_EQ(frame->GetRefCount(), heldByTest + 2) << "the converter's new share and the encoder's";
        encoderCopy.reset();
        EXPECT_EQ(frame->GetRefCount(), heldByTest + 1);
    }
    EXPECT_EQ(frame->GetRefCount(), heldByTest);

    struct Case {
        const char* name;
        AVPixelFormat format;
        int width;
        Pellix::SP<const Pellix::Proc::IDataVideo> frame;
    };
    // Each row breaks a single condition for sharing: the pixel format, the width or the direction
    // of the rows. Conversion must still succeed, only with its own memory.
    const Case copied[] = {
        {"another pixel format", AV_PIX_FMT_YUV444P, 64, frame},
        {"another size", AV_PIX_FMT_BGR0, 32, frame},
        {"bottom-up rows", AV_PIX_FMT_BGR0, 64, Pellix::SP<const Pellix::Proc::IDataVideo>(new BottomUpFrame(64, 48, 0))},
    };
    for (const Case& test : copied) {
        FrameConverter converter(test.format, test.width, 48);
        const AVFrame* const picture = converter.Convert(*test.frame);
        ASSERT_NE(picture, nullptr) << test.name << ": " << converter.LastRejection();
        EXPECT_FALSE(converter.LastShared()) << test.name;
        // A different address confirms independently of LastShared that the pixels were copied.
        EXPECT_NE(picture->data[0], test.frame->GetPlane(0).Row(0)) << test.name;
    }
}

TEST_F(MatroskaWriterTest, ScalesFramesOfAnotherSizeToTheTrack)
{
    {
        MatroskaWriter writer(path(), VideoTrackSpec{32, 24, FrameRate(30), VideoCodec::Ffv1}, std::nullopt);
        ASSERT_TRUE(writer.WriteVideo(*MakeFrame(64, 48, 0, [](int x, int y) { return Quadrants(x, y, 64, 48); })));
        writer.Finish();
    }
    const MediaContents contents = ReadMedia(path(), true);
    EXPECT_EQ(contents.pictureWidth, 32);
    EXPECT_EQ(contents.pictureHeight, 24);
    // Pixel 4,4 of the halved picture comes from around 8,8 of the source, far enough from the
    // quadrant edges that the scaler blends in no other colour.
    EXPECT_EQ(contents.Rgb(4, 4), (std::array<unsigned char, 3>{0, 0, 255}));
}

TEST_F(MatroskaWriterTest, RefusesMediaThatDoesNotFitTheTracks)
{
    // One writer meets all four refusals in turn. A refusal is a return value and not an
    // exception, and it adds nothing to either count.
    MatroskaWriter writer(path(), VideoTrackSpec{32, 24, FrameRate(30), VideoCodec::Ffv1}, AudioTrackSpec{48000, 2});
    const auto rgb = Pellix::Proc::DataVideoFF::Create(Pellix::PIX_FMT_RGB24, Pellix::Conf::FrameInfo{32, 24, 1, 1});
    // The stamp is set so that the pixel format is the only thing wrong. The next frame reverses
    // this: its format is right and its stamp is left out.
    rgb->SetTimestamp(0);
    EXPECT_FALSE(writer.WriteVideo(*rgb));
    EXPECT_THAT(writer.LastRejection(), HasSubstr("not BGRA"));

    const auto unstamped = Pellix::Proc::DataVideoFF::Create(Pellix::PIX_FMT_BGRA, Pellix::Conf::FrameInfo{32, 24, 1, 1});
    EXPECT_FALSE(writer.WriteVideo(*unstamped));
    EXPECT_THAT(writer.LastRejection(), HasSubstr("no time stamp"));

    EXPECT_FALSE(writer.WriteAudio(*MakeAudio(44100, 2, 441, 0)));
    EXPECT_THAT(writer.LastRejection(), HasSubstr("44100 Hz"));

    // A stereo frame of 16-bit samples takes 2 * 2 = 4 bytes, so three bytes cannot hold even one.
    const unsigned char odd[3] = {1, 2, 3};
    const auto partial = Pellix::Proc::DataAudioFF::CreateByBuffer({48000, 2, Pellix::Conf::SAMPLE_FMT_S16, 2}, odd, 3);
    partial->SetTimestamp(0);
    EXPECT_FALSE(writer.WriteAudio(*partial));
    EXPECT_THAT(writer.LastRejection(), HasSubstr("not whole sample frames"));

    EXPECT_EQ(writer.VideoFramesWritten(), 0);
    EXPECT_EQ(writer.AudioBuffersWritten(), 0);
}

TEST_F(MatroskaWriterTest, KeepsVideoTimeStampsIncreasing)
{
    {
        MatroskaWriter writer(path(), VideoTrackSpec{16, 16, FrameRate(30), VideoCodec::Ffv1}, std::nullopt);
        writer.SetOriginUs(ORIGIN);
        const auto black = [](int, int) { return std::array<unsigned char, 4>{0, 0, 0, 255}; };
        // In milliseconds these are 10, 10, 5 and 50. The second collides with the first and moves
        // to 11, the third lies in the past and moves to 12, and the fourth is already later and
        // stays. That makes two retimed frames, and none is dropped.
        for (const std::int64_t stamp : {ORIGIN + 10'000, ORIGIN + 10'400, ORIGIN + 5'000, ORIGIN + 50'000}) {
            ASSERT_TRUE(writer.WriteVideo(*MakeFrame(16, 16, stamp, black)));
        }
        writer.Finish();
        EXPECT_EQ(writer.VideoFramesRetimed(), 2);
    }
    EXPECT_THAT(ReadMedia(path(), false).streams.at(0).ptsMs, ElementsAre(10, 11, 12, 50));
}

TEST_F(MatroskaWriterTest, JoinsJitteredAudioButKeepsRealGaps)
{
    {
        MatroskaWriter writer(path(), std::nullopt, AudioTrackSpec{48000, 1});
        writer.SetOriginUs(0);
        // 10 ms buffers whose stamps wobble by up to a millisecond, then one that starts 50 ms late.
        for (const std::int64_t stamp : {0, 10'900, 19'200, 30'000, 90'000}) {
            ASSERT_TRUE(writer.WriteAudio(*MakeAudio(48000, 1, 480, stamp)));
        }
        writer.Finish();
    }
    const MediaContents contents = ReadMedia(path(), false);
    ASSERT_EQ(contents.streams.size(), 1u);
    EXPECT_THAT(contents.streams[0].ptsMs, ElementsAre(0, 10, 20, 30, 90));
    // The gap exists only in the time stamps: no silence is inserted, so the sample count is just
    // that of the five buffers.
    EXPECT_EQ(contents.streams[0].samples, 5 * 480);
}

TEST_F(MatroskaWriterTest, ExplainsTracksItCannotEncode)
{
    try {
        // H.264 with halved chroma stores one colour sample for two pixels across, which does not
        // work out for a width of 33. The refusal has to come from the constructor, before a frame
        // is captured.
        MatroskaWriter writer(path(), VideoTrackSpec{33, 24, FrameRate(30), VideoCodec::H264}, std::nullopt);
        FAIL() << "an odd width was accepted for h264";
    } catch (const CommandFailure& error) {
        EXPECT_THAT(error.what(), HasSubstr("even frame size"));
    }
    // A file needs at least one track, and the writer does not create a missing directory; both
    // cases end in the constructor.
    EXPECT_THROW(MatroskaWriter(path(), std::nullopt, std::nullopt), CommandFailure);
    EXPECT_THROW(MatroskaWriter((directory.Path() / "missing" / "capture.mkv").string(), std::nullopt,
                                AudioTrackSpec{48000, 2}),
                 CommandFailure);
}

// What ffprobe says about a file's container and streams, as JSON.
nlohmann::json Probe(const std::string& path)
{
    const std::string command = "ffprobe -v error -of json -show_entries "
                                "stream_tags:format_tags:stream_disposition=default:stream=codec_type,color_space,"
                                "color_primaries,color_transfer,color_range '" +
                                path + "'";
    FILE* const pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string output;
    char chunk[4096];
    // Reads until the pipe is empty before it is closed, so that ffprobe can finish its output.
    // Only the bytes actually read are appended, as the last chunk is usually short.
    for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        output.append(chunk, read);
    }
    // A failed ffprobe gives a null value. Output that is not JSON gives a discarded value,
    // because exceptions are switched off in the parser. Neither is an object, so the caller's
    // is_object check catches both.
    return ::pclose(pipe) == 0 ? nlohmann::json::parse(output, nullptr, false) : nlohmann::json{};
}

// Reads the date and time up to the seconds and ignores what follows, such as a fraction. timegm
// takes the fields as UTC, where mktime would apply the local time zone.
std::chrono::system_clock::time_point ParseUtc(const std::string& text)
{
    std::tm utc{};
    const char* const rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    EXPECT_NE(rest, nullptr) << text;
    return std::chrono::system_clock::from_time_t(::timegm(&utc));
}

// One recording and the tags expected in it. The file title is derived from the track names: two
// different names are joined with "and", while one shared by both tracks appears once.
struct MetadataCase {
    const char* label;
    VideoCodec codec;
    std::string videoName;
    std::string audioName;
    std::string title;
    // color_space, color_primaries, color_transfer, color_range; empty where ffprobe shows none.
    std::array<std::string, 4> colours;
};

TEST_F(MatroskaWriterTest, NamesTracksAndFileDatesItAndTagsColours)
{
    const std::vector<MetadataCase> cases = {
        {"h264 from two devices", VideoCodec::H264, "Simulated Camera", "Simulated Microphone",
         "Simulated Camera and Simulated Microphone", {"smpte170m", "bt709", "iec61966-2-1", "tv"}},
        {"ffv1 (RGB) from one device", VideoCodec::Ffv1, "Capture Card \u00e9", "Capture Card \u00e9",
         "Capture Card \u00e9", {"", "", "", ""}},
    };
    for (const MetadataCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(path());
        // Together with the second added afterwards, this gives a window around the writing in
        // which the creation time must fall.
        const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
        {
            MatroskaWriter writer(path(), VideoTrackSpec{64, 48, FrameRate(30), c.codec}, AudioTrackSpec{48000, 2},
                                  TrackNames{c.videoName, c.audioName});
            ASSERT_TRUE(writer.WriteVideo(*MakeFrame(64, 48, 0, [](int x, int y) { return Quadrants(x, y, 64, 48); })));
            ASSERT_TRUE(writer.WriteAudio(*MakeAudio(48000, 2, 480, 0)));
            writer.Finish();
        }
        const auto after = std::chrono::system_clock::now() + std::chrono::seconds(1);
        const nlohmann::json probe = Probe(path());
        ASSERT_TRUE(probe.is_object()) << "ffprobe could not read " << path();
        const nlohmann::json& format = probe["format"]["tags"];
        EXPECT_EQ(format.value("title", ""), c.title);
        const auto created = ParseUtc(format.value("creation_time", ""));
        // The parsed time has lost its fraction and could seem earlier than the start, so the
        // lower bound is cut to whole seconds as well.
        EXPECT_GE(created, std::chrono::floor<std::chrono::seconds>(before));
        EXPECT_LE(created, after);

        const nlohmann::json& streams = probe["streams"];
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0]["codec_type"], "video");
        EXPECT_EQ(streams[0]["tags"].value("title", ""), c.videoName);
        EXPECT_EQ(streams[1]["tags"].value("title", ""), c.audioName);
        for (const nlohmann::json& stream : streams) {
            // Both tracks must carry the default flag, so that a player picks up picture and sound
            // without being told to.
            EXPECT_EQ(stream["disposition"].value("default", 0), 1) << stream.dump();
        }
        const std::array<const char*, 4> keys = {"color_space", "color_primaries", "color_transfer", "color_range"};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string shown = streams[0].value(keys[i], "");
            // ffprobe may leave a colour property out or print "unknown"; both count as untagged,
            // which is what the FFV1 case with its RGB pixels expects.
            EXPECT_EQ(shown == "unknown" ? "" : shown, c.colours[i]) << keys[i];
        }
    }
}

// FFmpeg's own decoder and scaler, reading the colour tags, turn the h264 track back into the captured colours.
TEST_F(MatroskaWriterTest, ColourTagsLetFfmpegDecodeTheCapturedColours)
{
    {
        MatroskaWriter writer(path(), VideoTrackSpec{64, 48, FrameRate(30), VideoCodec::H264}, std::nullopt);
        ASSERT_TRUE(writer.WriteVideo(*MakeFrame(64, 48, 0, [](int x, int y) { return Quadrants(x, y, 64, 48); })));
        writer.Finish();
    }
    const std::string rgbPath = (directory.Path() / "frame.rgb").string();
    // Asks for a single picture as bare rgb24 bytes, so the result has no header and can be
    // indexed directly.
    const std::string command = "ffmpeg -v error -y -i '" + path() + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" +
                                rgbPath + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(rgbPath, std::ios::binary);
    const std::vector<unsigned char> rgb((std::istreambuf_iterator<char>(file)), {});
    // 64 * 48 * 3 is 9216 bytes. The exact size also makes the indexes below valid.
    ASSERT_EQ(rgb.size(), 64u * 48u * 3u);
    // Quadrant centres, away from chroma subsampling at the edges; a BT.709 matrix tag on these pixels is
    // off by up to 40.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{16, 12}, {48, 12}, {16, 36}, {48, 36}}) {
        const auto bgra = Quadrants(x, y, 64, 48);
        // Rows follow one another without padding: the pixel at 48,36 starts at (36 * 64 + 48) * 3
        // = 7056.
        const std::size_t at = static_cast<std::size_t>((y * 64 + x) * 3);
        for (std::size_t c = 0; c < 3; ++c) {
            // Index 2 - c turns B, G, R into the R, G, B order of the file. The margin of 8 leaves
            // room for lossy coding but is narrow enough to expose a wrong colour matrix.
            EXPECT_NEAR(rgb[at + c], bgra[2 - c], 8) << x << "," << y << " channel " << c;
        }
    }
}

} // namespace
} // namespace KorosCapture
