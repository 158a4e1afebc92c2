/*
 * Tests the live preview from end to end: parsing the listen address, framing JPEGs as multipart
 * parts, handing pictures and frames between threads, encoding, and serving over HTTP. In the
 * pipeline, frames enter a PreviewFrameSink, a PreviewEncoder takes the newest and publishes a
 * JPEG to a LatestPicture, and a PreviewServer streams it to viewers who hold seats there. Both
 * hand-offs keep the newest item and drop the rest, so the thread tests use HeldWait and HandOff
 * to place publishing and closing at chosen moments of a wait. The server tests talk over real
 * loopback sockets, through httplib for complete responses and through RawConnection for the
 * endless stream.
 */
#include "MediaReader.h"
#include "TemporaryDirectory.h"
#include "fakes/Fakes.h"

#include "preview/JpegEncoder.h"
#include "preview/LatestPicture.h"
#include "preview/ListenAddress.h"
#include "preview/MultipartFraming.h"
#include "preview/PreviewEncoder.h"
#include "preview/PreviewFrameSink.h"
#include "preview/PreviewServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <Proc/DataVideoFF.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KorosCapture {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// One text to parse and what must come out. For an invalid text the host, port and loopback values
// are placeholders, since the test compares them only after a successful parse.
struct AddressCase {
    std::string text;
    bool valid;
    std::string host;
    std::uint16_t port;
    bool loopback;
};

TEST(ListenAddressTest, TakesNumericAddressesWithAPortAndKnowsLoopback)
{
    const std::vector<AddressCase> cases = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
        {"127.12.0.9:1", true, "127.12.0.9", 1, true},
        {"127.0.0.1:0", true, "127.0.0.1", 0, true},
        {"[::1]:65535", true, "::1", 65535, true},
        {"[::ffff:127.0.0.1]:80", true, "::ffff:127.0.0.1", 80, true},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080, false},
        {"192.168.1.20:8080", true, "192.168.1.20", 8080, false},
        {"128.0.0.1:8080", true, "128.0.0.1", 8080, false},
        {"[::]:8080", true, "::", 8080, false},
        {"[::ffff:10.0.0.1]:80", true, "::ffff:10.0.0.1", 80, false},
        {"", false, "", 0, false},
        {"localhost:8080", false, "", 0, false},
        {"127.0.0.1", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:-1", false, "", 0, false},
        {"127.0.0.1:+80", false, "", 0, false},
        {"127.0.0.1:80x", false, "", 0, false},
        {"127.1:80", false, "", 0, false},
        {"::1:8080", false, "", 0, false},
        {"[::1]8080", false, "", 0, false},
        {"[::1]:", false, "", 0, false},
        {"[127.0.0.1]:80", false, "", 0, false},
        {"8080", false, "", 0, false},
    };
    for (const AddressCase& c : cases) {
        const std::optional<ListenAddress> address = ListenAddress::Parse(c.text);
        // An assertion rather than an expectation: one wrong verdict ends the test, and the text
        // streamed after it tells which case it was.
        ASSERT_EQ(address.has_value(), c.valid) << c.text;
        if (address) {
            EXPECT_EQ(address->host, c.host) << c.text;
            EXPECT_EQ(address->port, c.port) << c.text;
            EXPECT_EQ(address->IsLoopback(), c.loopback) << c.text;
            // Writing the address back must restore what parsing removed: "[::1]:65535" gives the
            // host "::1" without brackets, and Authority has to put them around it again.
            EXPECT_EQ(address->Authority(address->port), c.text) << "the address as written";
        }
    }
    // The default is dereferenced without a check, so it must parse; it must also stay on
    // loopback, so that a preview started with defaults is not reachable from other machines.
    EXPECT_TRUE(ListenAddress::Parse(DEFAULT_LISTEN_ADDRESS)->IsLoopback());
}

// Splits a multipart body the way a browser does: by the delimiter CRLF "--" boundary (the first part
// may start without the CRLF), reading each part's headers up to the empty line.
struct BodyPart {
    // The header lines without the CRLF of the last one and without the empty line.
    std::string headers;
    std::string body;
};

// Cuts only at delimiters and ignores Content-Length, so a body that contained a full delimiter
// would be split in two. The stream has to begin with a boundary and end with a complete part; on
// a malformed start or unfinished headers it records a failure and returns the parts found so far.
std::vector<BodyPart> SplitMultipart(const std::string& stream, const std::string& boundary)
{
    std::vector<BodyPart> parts;
    const std::string first = "--" + boundary + "\r\n";
    const std::string delimiter = "\r\n--" + boundary + "\r\n";
    if (stream.compare(0, first.size(), first) != 0) {
        ADD_FAILURE() << "the stream does not start with a boundary";
        return parts;
    }
    std::size_t start = first.size();
    while (start < stream.size()) {
        const std::size_t headersEnd = stream.find("\r\n\r\n", start);
        if (headersEnd == std::string::npos) {
            ADD_FAILURE() << "a part without the end of its headers";
            return parts;
        }
        // The search starts behind the empty line, so the CRLFs that end the headers cannot be
        // taken for the start of a delimiter.
        std::size_t next = stream.find(delimiter, headersEnd + 4);
        const bool last = next == std::string::npos;
        if (last) {
            // The final part ends with its CRLF, where the next delimiter would begin.
            next = stream.size() - 2;
            EXPECT_EQ(stream.substr(next), "\r\n");
        }
        // With boundary B, the stream "--B", CRLF, "H", CRLF CRLF, "abc", CRLF has 15 bytes: start
        // is 5, headersEnd 6 and next 13. The headers are then 1 byte from 5, and the body 13 - 6
        // - 4 = 3 bytes from 10.
        parts.push_back(
            {stream.substr(start, headersEnd - start), stream.substr(headersEnd + 4, next - headersEnd - 4)});
        // Moving to the end of the stream after the last part ends the loop; otherwise the next
        // headers begin right behind the delimiter.
        start = last ? stream.size() : next + delimiter.size();
    }
    return parts;
}

// Builds a body the way a stream carries it: header, picture, part end, repeated. The header is
// made from the picture's size, so it has to be computed before the picture is appended.
std::string Framed(const std::vector<std::string>& pictures)
{
    std::string stream;
    for (const std::string& picture : pictures) {
        stream += MultipartFraming::PartHeader(picture.size()) + picture + std::string(MultipartFraming::PART_END);
    }
    return stream;
}

TEST(MultipartFramingTest, PartsSplitBackIntoThePicturesWithTheirLengths)
{
    const std::string boundary(MultipartFraming::BOUNDARY);
    EXPECT_EQ(MultipartFraming::ContentType(), "multipart/x-mixed-replace; boundary=" + boundary);
    // Bytes a careless framing would cut at: line ends, dashes, a boundary without its leading CRLF, NULs.
    const std::vector<std::string> pictures = {
        std::string("\xff\xd8\xff\xe0 jpeg \xff\xd9", 12),
        "\r\n\r\n--\r\n",
        "--" + boundary + " is inside, but not after a line end",
        std::string("\0\0\r\n\0", 5),
        std::string(100'000, '\xa5'),
    };
    // The third picture is the closest call: it starts with "--" and the boundary right after the
    // headers' CRLF, but " is inside" follows where a delimiter needs CRLF. It must come back
    // whole, as one of five parts.
    const std::vector<BodyPart> parts = SplitMultipart(Framed(pictures), boundary);
    ASSERT_EQ(parts.size(), pictures.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].body, pictures[i]) << "part " << i;
        EXPECT_THAT(parts[i].headers, HasSubstr("Content-Type: image/jpeg"));
        EXPECT_THAT(parts[i].headers, HasSubstr("Content-Length: " + std::to_string(pictures[i].size())));
    }
}

// The number given to WaitNewer is that of the last picture the viewer has sent, with 0 for none.
// Pictures are numbered from 1 in the order they are published, which lets a viewer see that it
// missed some.
TEST(LatestPictureTest, AViewerGetsTheNewestPictureAndSkipsTheOnesItMissed)
{
    LatestPicture pictures(2);
    EXPECT_FALSE(pictures.WaitNewer(0, 10ms)) << "nothing published yet";
    for (int i = 1; i <= 5; ++i) {
        pictures.Publish("picture " + std::to_string(i));
    }
    // The viewer has sent picture 1 and five are out, so it gets number 5 directly; 2, 3 and 4 are
    // gone for it.
    const std::optional<LatestPicture::Picture> newest = pictures.WaitNewer(1, 10ms);
    ASSERT_TRUE(newest);
    EXPECT_EQ(*newest->jpeg, "picture 5");
    EXPECT_EQ(newest->number, 5u);
    EXPECT_FALSE(pictures.WaitNewer(5, 10ms)) << "nothing newer than what was sent";

    // A waiting viewer wakes for the next picture, and for the close.
    auto waiting = std::async(std::launch::async, [&] { return pictures.WaitNewer(5, 5s); });
    // The other thread may or may not be waiting yet. Both orders must give picture 6, because the
    // wait compares numbers and does not depend on catching the notification.
    pictures.Publish("picture 6");
    const std::optional<LatestPicture::Picture> woken = waiting.get();
    ASSERT_TRUE(woken);
    EXPECT_EQ(woken->number, 6u);
    auto closing = std::async(std::launch::async, [&] { return pictures.WaitNewer(6, 5s); });
    pictures.Close();
    // The 2 s bound is shorter than the wait's own 5 s, so a wait that merely ran out of time
    // would fail here instead of passing for one ended by the close.
    ASSERT_EQ(closing.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(closing.get());
    // Picture 6 is newer than 0 and was published before the close, yet the close takes precedence
    // over it.
    EXPECT_FALSE(pictures.WaitNewer(0, 5s)) << "once closed, nothing comes, at once";
}

TEST(LatestPictureTest, SeatsAreLimitedAndComeBackWhenAViewerLeaves)
{
    LatestPicture pictures(2);
    {
        LatestPicture::Seat first = pictures.TakeSeat();
        LatestPicture::Seat second = pictures.TakeSeat();
        EXPECT_TRUE(first && second);
        // The refused attempt yields an empty seat, which must not count as a viewer: the count
        // below stays at 2.
        EXPECT_FALSE(pictures.TakeSeat()) << "a third viewer";
        EXPECT_EQ(pictures.Viewers(), 2);
        // The moved-from seat must give nothing back when it is destroyed. Otherwise the end of
        // this block would release three seats for the two taken, and the count would not come out
        // at 0.
        LatestPicture::Seat moved = std::move(first);
        EXPECT_EQ(pictures.Viewers(), 2) << "a moved seat is still one seat";
    }
    EXPECT_EQ(pictures.Viewers(), 0);
    // The seat is a temporary that is given back at the end of this statement, so the refusal
    // after the close is not due to a lack of free seats.
    EXPECT_TRUE(pictures.TakeSeat());
    pictures.Close();
    EXPECT_FALSE(pictures.TakeSeat()) << "no seat once closed";
}

// A thread's wait held at its pause points: the test acts once the thread is blocked, and again between
// its wake-up and its look. The waits here are bounded; none decides the outcome.
class HeldWait {
public:
    // The first callback counts a thread that is about to block, the second holds a thread that
    // woke until Resume. Both capture this object, so it has to outlive whatever was given the
    // pauses; the tests declare it first for that reason.
    WaitPauses Pauses()
    {
        return {[this] {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_blocks;
                    m_changed.notify_all();
                },
                [this] {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    ++m_wakes;
                    m_changed.notify_all();
                    // Waiting on the condition variable releases the mutex, so Resume can get in
                    // while a thread is held here. After 10 s the thread goes on regardless, which
                    // keeps a failing test from hanging.
                    m_changed.wait_for(lock, 10s, [this] { return m_resumed; });
                }};
    }
    // Whether `waiters` threads blocked, in all, within the bound.
    bool Blocked(int waiters = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Checks a running total under the mutex, so a thread that blocked before this call is
        // counted too and no notification can be missed.
        return m_changed.wait_for(lock, 10s, [&] { return m_blocks >= waiters; });
    }
    bool Woke()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_wakes >= 1; });
    }
    // Lets every woken thread look, now and from then on.
    void Resume()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Never set back to false, so one object serves one hand-off; the tests create a new one
        // for each case.
        m_resumed = true;
        m_changed.notify_all();
    }
    int Blocks()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_blocks = 0;
    int m_wakes = 0;
    bool m_resumed = false;
};

// What another thread does to the pictures (the encoder publishes, the server closes) or to the sink
// (the capture queue delivers a frame or ends the stream).
enum class Act { Next, End };

// One order of events around a single wait. The acts are split over three windows: before the wait
// starts, while the thread is blocked, and after its wake-up but before it looks at the state
// again.
struct HandOffCase {
    const char* what;
    std::vector<Act> beforeWaiting;
    std::vector<Act> whileBlocked;
    std::vector<Act> beforeLooking;
    // 1 for the first picture or frame; 0 for none.
    int received;
    // Whether the wait has to block at all. When false, the lists for the two later windows are
    // not run and must be left empty.
    bool blocks;
};

// Runs `wait` on a thread of its own and the case's acts around its pause points; what the wait returned.
template<class Result>
Result HandOff(const HandOffCase& c, HeldWait& held, const std::function<void(Act)>& act,
               const std::function<Result()>& wait)
{
    // Run to completion before the waiting thread exists, so the wait is sure to find their
    // effects when it starts.
    for (const Act a : c.beforeWaiting) {
        act(a);
    }
    auto waiting = std::async(std::launch::async, wait);
    // Each step waits for the thread to reach its pause point before acting. For "a second picture
    // between its wake-up and its look", picture 1 wakes the thread, picture 2 arrives while it is
    // held, and only then may it look, so it must return 2. A blocking case needs an act in
    // whileBlocked that wakes the thread, or Woke fails after its bound.
    if (c.blocks) {
        EXPECT_TRUE(held.Blocked()) << c.what;
        for (const Act a : c.whileBlocked) {
            act(a);
        }
        EXPECT_TRUE(held.Woke()) << c.what;
        for (const Act a : c.beforeLooking) {
            act(a);
        }
    }
    // Called for non-blocking cases as well, so a thread that blocks against expectation is not
    // held at its second pause.
    held.Resume();
    EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready) << c.what << ": the wait did not end";
    // Catches both mistakes: blocking although something was already there, and returning without
    // blocking when there was nothing to return.
    EXPECT_EQ(held.Blocks() > 0, c.blocks) << c.what;
    return waiting.get();
}

// Whichever way a viewer's wait meets the encoder's publishing and the server's close, it gets the
// newest picture published before it looked, or nothing once closed, and never waits for what has come.
TEST(LatestPictureTest, AViewerGetsTheNewestPictureOrTheCloseWhereverTheyMeetItsWait)
{
    const std::vector<HandOffCase> cases = {
        {"a picture while the viewer waits", {}, {Act::Next}, {}, 1, true},
        {"a second picture between its wake-up and its look: the newest", {}, {Act::Next}, {Act::Next}, 2, true},
        {"a picture, then the close before it looks: the close wins", {}, {Act::Next}, {Act::End}, 0, true},
        {"the close while it waits", {}, {Act::End}, {}, 0, true},
        {"waiting after the last picture, the close", {Act::Next}, {Act::End}, {}, 0, true},
        {"pictures it has not sent, published just before it waits: the newest, at once",
         {Act::Next, Act::Next, Act::Next},
         {},
         {},
         3,
         false},
        {"closed just before it waits: at once", {Act::Next, Act::End}, {}, {}, 0, false},
    };
    // In the sixth case three pictures are published first and the viewer has sent number 1, so it
    // must get number 3 without blocking. In the last case the close comes after picture 1, and
    // the wait returns nothing at once.
    for (const HandOffCase& c : cases) {
        HeldWait held;
        LatestPicture pictures(1, held.Pauses());
        int published = 0;
        // The viewer has sent the first picture published before it waits, if there was one.
        const std::uint64_t sent = !c.beforeWaiting.empty() && c.beforeWaiting.front() == Act::Next ? 1 : 0;
        // The wait is bounded at 30 s, well past the 10 s HandOff allows for it to end, so a lost
        // wake-up is reported as a failure and not hidden by the wait's own timeout. HandOff
        // returns only once the thread is done, which keeps the references captured here valid.
        const std::optional<LatestPicture::Picture> got = HandOff<std::optional<LatestPicture::Picture>>(
            c, held,
            [&](Act a) {
                if (a == Act::Next) {
                    // The count goes up before it is used, so the text carries the same number
                    // that LatestPicture gives the picture, and both can be checked against the
                    // expected one.
                    pictures.Publish("picture " + std::to_string(++published));
                } else {
                    pictures.Close();
                }
            },
            [&] { return pictures.WaitNewer(sent, 30s); });
        ASSERT_EQ(got.has_value(), c.received != 0) << c.what;
        if (got) {
            EXPECT_EQ(got->number, static_cast<std::uint64_t>(c.received)) << c.what;
            EXPECT_EQ(*got->jpeg, "picture " + std::to_string(c.received)) << c.what;
        }
    }
}

// One picture wakes every viewer waiting for it; the picture stays with the viewers still sending it
// after the encoder replaced it, and is freed when the last lets go.
TEST(LatestPictureTest, APictureWakesEveryWaitingViewerAndLivesUntilTheLastLetsGo)
{
    HeldWait held;
    // Resumed from the start because only the count of blocked threads is needed here; a woken
    // thread passes its second pause without stopping.
    held.Resume();
    LatestPicture pictures(2, held.Pauses());
    auto first = std::async(std::launch::async, [&] { return pictures.WaitNewer(0, 30s); });
    auto second = std::async(std::launch::async, [&] { return pictures.WaitNewer(0, 30s); });
    // Both threads must be blocked before the single Publish. Otherwise the later one could find
    // the picture already there, and waking only one waiter would go unnoticed.
    ASSERT_TRUE(held.Blocked(2));
    pictures.Publish("picture 1");
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "a waiting viewer was not woken";
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready) << "a waiting viewer was not woken";
    std::optional<LatestPicture::Picture> sending[2] = {first.get(), second.get()};
    ASSERT_TRUE(sending[0] && sending[1]);
    // A weak pointer observes the picture without keeping it alive, so the checks below see only
    // the owners under test.
    const std::weak_ptr<const std::string> picture = sending[0]->jpeg;

    // Replacing the picture drops the reference LatestPicture held to the first one, which leaves
    // the two viewers as its owners.
    pictures.Publish("picture 2");
    EXPECT_EQ(*sending[0]->jpeg, "picture 1") << "replaced while a viewer sends it";
    sending[0].reset();
    ASSERT_FALSE(picture.expired()) << "freed while the other viewer sends it";
    EXPECT_EQ(*sending[1]->jpeg, "picture 1");
    sending[1].reset();
    EXPECT_TRUE(picture.expired()) << "a replaced picture nobody sends is kept";
}

// A series of frame stamps in microseconds and, at the same index, whether that frame is to be
// encoded.
struct DisplayRateCase {
    const char* what;
    std::vector<std::int64_t> stampsUs;
    std::vector<bool> encoded;
};

TEST(PreviewEncoderTest, EncodesUpToTheDisplayRateFromTheFramesStamps)
{
    const std::vector<DisplayRateCase> cases = {
        {"30 fps with a few ms of jitter: every frame",
         {0, 31'000, 66'700, 97'000, 133'300},
         {true, true, true, true, true}},
        {"60 fps: every other frame",
         {0, 16'667, 33'333, 50'000, 66'667, 83'333},
         {true, false, true, false, true, false}},
        {"240 fps: every eighth", {0, 4'167, 8'333, 12'500, 16'667, 20'833, 25'000, 29'167, 33'333},
         {true, false, false, false, false, false, false, false, true}},
        {"a clock that starts again", {1'000'000, 1'033'333, 5'000, 10'000}, {true, true, true, false}},
    };
    for (const DisplayRateCase& c : cases) {
        std::optional<std::int64_t> last;
        for (std::size_t i = 0; i < c.stampsUs.size(); ++i) {
            // The gap is measured from the last encoded frame, not from the last one seen. At 60
            // fps the frame at 16,667 is refused, the one at 33,333 is taken, and 50,000 is
            // refused again, being only 16,667 after it. Across the cases a gap of 30,300 passes
            // and one of 29,167 does not. With no earlier frame, or a stamp that went backwards,
            // the frame is taken.
            const bool encoded = PreviewEncoder::WithinDisplayRate(last, c.stampsUs[i]);
            EXPECT_EQ(encoded, c.encoded[i]) << c.what << ", frame " << i;
            if (encoded) {
                last = c.stampsUs[i];
            }
        }
    }
}

// Waits, within a bound, until the encoder's counts satisfy `done`; the counts seen last.
PreviewEncoder::Counts WaitForCounts(const PreviewEncoder& encoder,
                                     const std::function<bool(const PreviewEncoder::Counts&)>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    PreviewEncoder::Counts counts = encoder.Current();
    // Polls every 2 ms and returns at once if the counts already satisfy the condition. After 5 s
    // it returns them unsatisfied, so callers still have to check the value.
    while (!done(counts) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        counts = encoder.Current();
    }
    return counts;
}

TEST(PreviewEncoderTest, EncodesOnItsThreadOnlyWhileSomeoneWatchesAndWithinTheDisplayRate)
{
    PreviewFrameSink sink;
    LatestPicture pictures(1);
    // Created after the sink and the pictures it works with, and therefore destroyed before them.
    PreviewEncoder encoder(sink, pictures);
    const auto grey = [](int, int) { return std::array<unsigned char, 4>{128, 128, 128, 255}; };

    sink.OnFrame(Testing::MakeFrame(64, 48, 1'000'000, grey));
    const auto unwatched = [](const PreviewEncoder::Counts& counts) { return counts.unwatched == 1; };
    // This wait also orders the frames: the sink holds one frame, so delivering the next before
    // the encoder took this one would replace it and the count would not be reached.
    EXPECT_EQ(WaitForCounts(encoder, unwatched).unwatched, 1);
    EXPECT_FALSE(pictures.WaitNewer(0, 50ms)) << "nothing is encoded for nobody";

    const LatestPicture::Seat seat = pictures.TakeSeat();
    sink.OnFrame(Testing::MakeFrame(64, 48, 1'100'000, grey));
    const std::optional<LatestPicture::Picture> picture = pictures.WaitNewer(0, 5s);
    ASSERT_TRUE(picture);
    // FF D8 is the marker every JPEG starts with.
    EXPECT_EQ(picture->jpeg->substr(0, 2), "\xff\xd8");

    // Stamped 10 ms after the encoded frame, too soon for another, so it is counted as over the
    // display rate although a viewer still holds a seat.
    sink.OnFrame(Testing::MakeFrame(64, 48, 1'110'000, grey));
    const auto overRate = [](const PreviewEncoder::Counts& counts) { return counts.overDisplayRate == 1; };
    EXPECT_EQ(WaitForCounts(encoder, overRate).overDisplayRate, 1);
    // An RGB24 frame is refused with a reason and counted, and the encoder carries on: the failure
    // text is still empty at the end.
    sink.OnFrame(Pellix::Proc::DataVideoFF::Create(Pellix::PIX_FMT_RGB24, Pellix::Conf::FrameInfo{32, 24, 1, 1}));
    const PreviewEncoder::Counts rejected =
        WaitForCounts(encoder, [](const PreviewEncoder::Counts& counts) { return counts.rejected == 1; });
    EXPECT_EQ(rejected.rejected, 1);
    EXPECT_THAT(rejected.lastRejection, HasSubstr("not BGRA"));

    // Ends the stream first, so that the encoder's thread has no frame left to wait for when Stop
    // is called. Four frames went in: one unwatched, one encoded, one over the rate and one
    // rejected.
    sink.OnTerminate();
    encoder.Stop();
    const PreviewEncoder::Counts last = encoder.Current();
    EXPECT_EQ(last.encoded, 1);
    EXPECT_TRUE(last.failure.empty()) << last.failure;
}

TEST(PreviewFrameSinkTest, KeepsOnlyTheNewestFrameAndCountsWhatItReplaced)
{
    PreviewFrameSink sink;
    const auto black = [](int, int) { return std::array<unsigned char, 4>{0, 0, 0, 255}; };
    for (int i = 0; i < 4; ++i) {
        // The stamps are 1,000,000, 1,040,000, 1,080,000 and 1,120,000. Nobody takes a frame in
        // between, so three are replaced and the last remains.
        sink.OnFrame(Testing::MakeFrame(8, 8, 1'000'000 + i * 40'000, black));
    }
    sink.OnFrameSkipped(nullptr);
    sink.OnDecodeError();
    const Pellix::SP<const Pellix::Proc::IDataVideo> newest = sink.TakeNewest(10ms);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->GetTimestamp(), 1'120'000);
    EXPECT_FALSE(sink.TakeNewest(10ms)) << "a frame is taken once";

    const PreviewCounts counts = sink.Counts();
    EXPECT_EQ(counts.frames, 4);
    EXPECT_EQ(counts.replaced, 3);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(counts.decodeErrors, 1);
    EXPECT_EQ(counts.intervalsUs, (std::vector<std::int64_t>{40'000, 40'000, 40'000}));
    // Three equal intervals of 40,000 us give 1,000,000 / 40,000 = 25 frames per second.
    EXPECT_DOUBLE_EQ(counts.fps, 25.0);

    // The chart keeps a bounded history and the rate covers about the last second.
    for (int i = 4; i < 400; ++i) {
        // The stamps continue at 1,160,000 without a gap, so the rate stays at exactly 25 while
        // 399 intervals pass through the bounded history.
        sink.OnFrame(Testing::MakeFrame(8, 8, 1'000'000 + i * 40'000, black));
    }
    const PreviewCounts later = sink.Counts();
    EXPECT_EQ(later.intervalsUs.size(), PreviewFrameSink::INTERVALS_KEPT);
    EXPECT_DOUBLE_EQ(later.fps, 25.0);

    // Frames without a stamp are timed by their arrival on the same clock, not by the "no stamp" value.
    PreviewFrameSink unstamped;
    for (int i = 0; i < 2; ++i) {
        unstamped.OnFrame(Pellix::Proc::DataVideoFF::Create(Pellix::PIX_FMT_BGRA, Pellix::Conf::FrameInfo{8, 8, 1, 1}));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(unstamped.Counts().intervalsUs.size(), 1u);
    // The sleep between the two arrivals lasts at least 5 ms, hence the lower limit of 5,000 us.
    // The generous upper limit allows for a busy machine and still rules out an interval computed
    // from a meaningless stamp.
    EXPECT_GE(unstamped.Counts().intervalsUs[0], 5'000);
    EXPECT_LT(unstamped.Counts().intervalsUs[0], 5'000'000);

    // The last frame of the long run above is still in the sink, so this covers an end that
    // arrives with a frame waiting.
    sink.OnTerminate();
    EXPECT_TRUE(sink.Terminated());
    EXPECT_FALSE(sink.TakeNewest(5s)) << "the frame left at the end is let go, and the wait ends at once";
}

// Whichever way the encoder's wait meets the capture queue's frames and the stream's end, it takes the
// newest frame that came before it looked or nothing once the stream ended; every other frame is let go.
TEST(PreviewFrameSinkTest, TheEncoderTakesTheNewestFrameOrTheEndWhereverTheyMeetItsWait)
{
    const std::vector<HandOffCase> cases = {
        {"a frame while the encoder waits", {}, {Act::Next}, {}, 1, true},
        {"a second frame between its wake-up and its look: the newer", {}, {Act::Next}, {Act::Next}, 2, true},
        {"a frame, then the end before it looks: nothing", {}, {Act::Next}, {Act::End}, 0, true},
        {"the end while it waits", {}, {Act::End}, {}, 0, true},
        {"frames just before it waits: the newest, at once", {Act::Next, Act::Next}, {}, {}, 2, false},
        {"the end just before it waits: at once", {Act::End}, {}, {}, 0, false},
    };
    const auto black = [](int, int) { return std::array<unsigned char, 4>{0, 0, 0, 255}; };
    for (const HandOffCase& c : cases) {
        HeldWait held;
        PreviewFrameSink sink(held.Pauses());
        // Holding the frames here keeps them alive for the checks. The reference counts noted
        // before delivery are the baseline for telling whether the sink still holds on to one.
        std::vector<Pellix::SP<Pellix::Proc::IDataVideo>> frames;
        std::vector<std::int32_t> ownRefs;
        const Pellix::SP<const Pellix::Proc::IDataVideo> taken = HandOff<Pellix::SP<const Pellix::Proc::IDataVideo>>(
            c, held,
            [&](Act a) {
                if (a == Act::Next) {
                    // The size is read before the frame is added, so the first stamp is 1,000,000
                    // and each further one is 40 ms later.
                    frames.push_back(Testing::MakeFrame(8, 8, 1'000'000 + 40'000 * std::ssize(frames), black));
                    ownRefs.push_back(frames.back()->GetRefCount());
                    sink.OnFrame(frames.back());
                } else {
                    sink.OnTerminate();
                }
            },
            [&] { return sink.TakeNewest(30s); });
        ASSERT_EQ(taken != nullptr, c.received != 0) << c.what;
        if (taken) {
            // Compares addresses: the encoder must get the very frame that was delivered, not a
            // copy.
            EXPECT_EQ(taken.get(), frames[static_cast<std::size_t>(c.received - 1)].get()) << c.what;
        }
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const bool isTaken = static_cast<int>(i) == c.received - 1;
            // The taken frame has one reference more than before delivery, the one in `taken`. A
            // replaced frame, or one left at the end of the stream, must be back at its baseline.
            // When nothing is received the index compared is -1, so no frame counts as taken.
            EXPECT_EQ(frames[i]->GetRefCount(), ownRefs[i] + (isTaken ? 1 : 0)) << c.what << ": frame " << i + 1;
        }
        const PreviewCounts counts = sink.Counts();
        EXPECT_EQ(counts.frames, std::ssize(frames)) << c.what;
        // Receiving frame 2 means frame 1 was replaced, so the count is 1. A frame dropped because
        // the stream ended does not count as replaced.
        EXPECT_EQ(counts.replaced, c.received > 1 ? c.received - 1 : 0) << c.what;
    }
}

// FFmpeg's JPEG decoder reads the picture back in its colours: a channel order or range mix-up shows.
TEST(JpegEncoderTest, EncodesCapturedColoursThatDecodeBack)
{
    JpegEncoder encoder;
    // Left half red, right half blue (B, G, R, A bytes), in blocks a JPEG keeps.
    const auto halves = [](int x, int) {
        return x < 32 ? std::array<unsigned char, 4>{0, 0, 255, 255} : std::array<unsigned char, 4>{255, 0, 0, 255};
    };
    // One encoder handles both sizes in turn, so it has to adapt when the picture size changes
    // between frames. The colour edge stays at x = 32, also in the wider picture.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{64, 48}, {96, 64}}) {
        const std::optional<std::string> jpeg = encoder.Encode(*Testing::MakeFrame(width, height, 1000, halves));
        ASSERT_TRUE(jpeg);
        const Testing::TemporaryDirectory directory;
        const auto file = directory.Path() / "picture.jpg";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before ReadMedia opens it.
        std::ofstream(file, std::ios::binary) << *jpeg;
        const Testing::MediaContents decoded = Testing::ReadMedia(file.string(), true);
        ASSERT_EQ(decoded.pictureWidth, width);
        ASSERT_EQ(decoded.pictureHeight, height);
        // The samples lie 8 pixels in from the sides, well away from the edge at x = 32 where JPEG
        // blends the colours. The limits of 230 and 25 leave room for loss, but swapped red and
        // blue channels would fail them.
        const std::array<unsigned char, 3> left = decoded.Rgb(8, height / 2);
        const std::array<unsigned char, 3> right = decoded.Rgb(width - 8, height / 2);
        EXPECT_GT(left[0], 230);
        EXPECT_LT(left[2], 25);
        EXPECT_GT(right[2], 230);
        EXPECT_LT(right[0], 25);
    }
}

TEST(JpegEncoderTest, RefusesAFrameThatIsNoPicture)
{
    JpegEncoder encoder;
    const auto rgb = Pellix::Proc::DataVideoFF::Create(Pellix::PIX_FMT_RGB24, Pellix::Conf::FrameInfo{32, 24, 1, 1});
    // A refusal is an empty result, not an exception; the reason is read from LastRejection
    // afterwards.
    EXPECT_FALSE(encoder.Encode(*rgb));
    EXPECT_THAT(encoder.LastRejection(), HasSubstr("not BGRA"));
}

// A client socket the test reads from as it likes, or not at all.
class RawConnection {
public:
    RawConnection(std::uint16_t port, int receiveBuffer = 0)
        : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // The receive buffer has to be set before connecting, because TCP settles its window
        // scaling then. A small buffer makes the sender block soon when the test does not read.
        if (receiveBuffer > 0) {
            ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connection is only remembered here; it shows up as Send returning false, which
        // the tests assert on.
        m_connected = ::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(m_socket); }
    // The object owns its descriptor, and a copy would close the same one twice.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Counts a partial send as a failure. MSG_NOSIGNAL turns writing to a closed connection into
    // an error, where the default signal would end the test process.
    bool Send(const std::string& text) const
    {
        return m_connected &&
               ::send(m_socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Reads until `until` is in what was read, the peer closes or `timeout` passes; everything read so far.
    std::string ReadUntil(const std::string& until, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Lets recv give up after 20 ms, so the loop gets to check its deadline even when the
        // server sends nothing.
        timeval tick{0, 20'000};
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        char buffer[65536];
        // Searches everything received since the connection opened, so text that came with an
        // earlier call is found without reading again. Markers therefore have to be unique within
        // the stream.
        while (m_read.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            const ssize_t count = ::recv(m_socket, buffer, sizeof buffer, 0);
            // Zero bytes means the peer closed its side. A negative count, such as after the 20 ms
            // tick, just leads to another try until the deadline.
            if (count == 0) {
                m_closed = true;
                break;
            }
            if (count > 0) {
                m_read.append(buffer, static_cast<std::size_t>(count));
            }
        }
        return m_read;
    }
    // Becomes true only when a ReadUntil call meets the end of the stream, so a test has to read
    // before asking.
    bool Closed() const noexcept { return m_closed; }

private:
    int m_socket;
    bool m_connected = false;
    bool m_closed = false;
    std::string m_read;
};

// Short limits, so that tests which wait for a viewer to be dropped or for the server to stop
// finish quickly.
const PreviewServer::Limits QUICK{200ms, 500ms, {}};

class PreviewServerTest : public testing::Test {
protected:
    // Port 0 lets the system choose a free port, and Start returns the one it got, so tests
    // running side by side do not collide.
    void StartServer(int seats, const PreviewServer::Limits& limits = QUICK)
    {
        pictures = std::make_unique<LatestPicture>(seats);
        server = std::make_unique<PreviewServer>("<html>the page</html>", *pictures, [] { return "{\"frames\": 7}"; },
                                                 limits);
        port = server->Start(*ListenAddress::Parse("127.0.0.1:0"));
        ASSERT_NE(port, 0);
    }

    std::unique_ptr<LatestPicture> pictures;
    // Declared after the pictures it refers to, so it is destroyed before them.
    std::unique_ptr<PreviewServer> server;
    std::uint16_t port = 0;
};

TEST_F(PreviewServerTest, ServesThePageAndTheNumbersAndNothingElse)
{
    StartServer(2);
    httplib::Client client("127.0.0.1", port);
    const httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<html>the page</html>");
    EXPECT_THAT(page->get_header_value("Content-Type"), HasSubstr("text/html"));
    const httplib::Result stats = client.Get("/stats.json");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->body, "{\"frames\": 7}");
    EXPECT_EQ(stats->get_header_value("Cache-Control"), "no-store");
    // Tries to leave the served paths directly, with dots, with percent-encoded dots and through
    // the stream's path, then two names close to real ones. "root:" would show that a password
    // file had been read.
    for (const char* path : {"/etc/passwd", "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                             "/stream.mjpg/../etc/hosts", "/index.html", "/stats.json.bak"}) {
        const httplib::Result refused = client.Get(path);
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 404) << path;
        EXPECT_THAT(refused->body, testing::Not(HasSubstr("root:"))) << path;
    }
    const httplib::Result posted = client.Post("/stats.json", "x", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_NE(posted->status, 200);
}

TEST_F(PreviewServerTest, StreamsEachNewPictureAsAPartOfTheMultipartBody)
{
    StartServer(2);
    // The stream has no end, so a client that waits for a complete response is no use here.
    RawConnection viewer(port);
    ASSERT_TRUE(viewer.Send("GET /stream.mjpg HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string headers = viewer.ReadUntil("\r\n\r\n", 2s);
    EXPECT_THAT(headers, HasSubstr("200 OK"));
    EXPECT_THAT(headers, HasSubstr("Content-Type: " + MultipartFraming::ContentType()));
    EXPECT_THAT(headers, testing::Not(HasSubstr("chunked"))) << "MJPEG readers take the parts as they come";
    // Each picture waits for the viewer to have the one before, so none is skipped here.
    std::string last;
    for (int i = 1; i <= 3; ++i) {
        pictures->Publish("picture " + std::to_string(i));
        // Waiting for the CRLF behind the picture makes sure the part is complete before the next
        // Publish. ReadUntil returns all that was read, so the final value holds the response
        // headers and all three parts.
        last = viewer.ReadUntil("picture " + std::to_string(i) + "\r\n", 2s);
    }
    const std::string body = last.substr(last.find("\r\n\r\n") + 4);
    const std::vector<BodyPart> parts = SplitMultipart(body, std::string(MultipartFraming::BOUNDARY));
    ASSERT_EQ(parts.size(), 3u) << body;
    EXPECT_EQ(parts[0].body, "picture 1");
    EXPECT_EQ(parts[2].body, "picture 3");
}

TEST_F(PreviewServerTest, ViewersBeyondTheSeatsAreTurnedAway)
{
    StartServer(1);
    RawConnection first(port);
    ASSERT_TRUE(first.Send("GET /stream.mjpg HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Having the response headers means the first request was accepted before the second viewer
    // asks for the only seat.
    EXPECT_THAT(first.ReadUntil("\r\n\r\n", 2s), HasSubstr("200 OK"));
    httplib::Client second("127.0.0.1", port);
    const httplib::Result refused = second.Get("/stream.mjpg");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_THAT(refused->body, HasSubstr("close another viewer"));
    // Only the stream takes a seat, so the page has to load even when none is free.
    const httplib::Result page = second.Get("/");
    ASSERT_TRUE(page) << "the page is still served";
    EXPECT_EQ(page->status, 200);
}

// While a slow viewer is still taking one picture, the ones published meanwhile are not queued for it:
// it gets the newest next.
TEST_F(PreviewServerTest, ASlowViewerSkipsToTheNewestPicture)
{
    // Longer limits than QUICK, because this viewer is slow and must not be dropped for it.
    StartServer(1, {5s, 5s, {}});
    RawConnection viewer(port, 4096);
    ASSERT_TRUE(viewer.Send("GET /stream.mjpg HTTP/1.1\r\nHost: x\r\n\r\n"));
    viewer.ReadUntil("\r\n\r\n", 2s);
    const std::string filler(1 << 20, 'x');
    // The space after the number keeps "picture 5 " from matching picture 50, and the bar marks
    // the end of the 1 MiB filler.
    const auto picture = [&filler](int number) { return "picture " + std::to_string(number) + " " + filler + "|"; };
    pictures->Publish(picture(1));
    // The first picture is far from sent when the next ones come.
    viewer.ReadUntil("picture 1 ", 2s);
    for (int number = 2; number <= 50; ++number) {
        pictures->Publish(picture(number));
    }
    // Waits for the whole of picture 50 with its CRLF, since SplitMultipart needs a finished last
    // part.
    const std::string received = viewer.ReadUntil(picture(50) + "\r\n", 10s);
    const std::vector<BodyPart> parts =
        SplitMultipart(received.substr(received.find("\r\n\r\n") + 4), std::string(MultipartFraming::BOUNDARY));
    ASSERT_GE(parts.size(), 2u);
    // Two parts if the server was busy with picture 1 until all others were out. A little more is
    // allowed, as it may pick up one or two while the loop is still publishing; a queue would have
    // delivered all 50.
    EXPECT_LE(parts.size(), 4u) << "pictures were queued for the slow viewer";
    EXPECT_EQ(parts.front().body, picture(1));
    EXPECT_EQ(parts.back().body, picture(50));
}

// A viewer that stops reading fills its socket and is dropped after the write timeout; meanwhile the
// pictures keep coming for everyone else, and the publisher never waits for it.
TEST_F(PreviewServerTest, AViewerThatStopsReadingHoldsUpNobodyAndIsDropped)
{
    StartServer(2);
    RawConnection stalled(port, 4096);
    ASSERT_TRUE(stalled.Send("GET /stream.mjpg HTTP/1.1\r\nHost: x\r\n\r\n"));
    RawConnection live(port);
    ASSERT_TRUE(live.Send("GET /stream.mjpg HTTP/1.1\r\nHost: x\r\n\r\n"));
    live.ReadUntil("\r\n\r\n", 2s);
    const auto twoViewers = std::chrono::steady_clock::now() + 2s;
    // The live viewer's headers say nothing about the stalled one's request, so the test polls
    // until both seats are taken.
    while (pictures->Viewers() < 2 && std::chrono::steady_clock::now() < twoViewers) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(pictures->Viewers(), 2);

    // Pictures far larger than the stalled socket's buffers, published until the stalled viewer is gone.
    const std::string filler(1 << 20, 'x');
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int published = 0;
    while (pictures->Viewers() == 2 && std::chrono::steady_clock::now() < deadline) {
        ++published;
        pictures->Publish("picture " + std::to_string(published) + " " + filler);
        // The live viewer reads up to each picture's marker, which keeps its socket draining while
        // the stalled one's fills up.
        live.ReadUntil("picture " + std::to_string(published) + " ", 2s);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(pictures->Viewers(), 1) << "the stalled viewer's seat came back after " << published << " pictures";
    const std::string marker = "picture " + std::to_string(published + 1) + " ";
    pictures->Publish(marker + "end");
    EXPECT_THAT(live.ReadUntil(marker, 2s), HasSubstr(marker)) << "the live viewer still gets the newest picture";

    const auto before = std::chrono::steady_clock::now();
    server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s) << "Stop waits at most for the write timeout";
    // This text never arrives, so the call reads the remaining data until the server closes the
    // connection, which is what Closed reports next.
    live.ReadUntil("never sent", 2s);
    EXPECT_TRUE(live.Closed()) << "stopping ends the streams";
}

// httplib's stop does nothing before its listening loop runs; Start must not return before then, or a
// Stop right after it would leave the server listening and Stop waiting for it forever.
TEST_F(PreviewServerTest, StopRightAfterStartEndsAServerThatWasSlowToListen)
{
    // Shared between the test and the thread that runs the hook, hence atomic. It turns false only
    // after the 300 ms delay, so finding it still true after StartServer proves that Start did not
    // wait.
    std::atomic<bool> paused{true};
    PreviewServer::Limits limits = QUICK;
    limits.beforeListening = [&paused] {
        std::this_thread::sleep_for(300ms);
        paused.store(false);
    };
    StartServer(1, limits);
    if (paused.load()) {
        // The server would never stop: leave it to the end of the process rather than wait for it.
        static_cast<void>(server.release());
        FAIL() << "Start returned before the server listened";
    }
    // Stop runs on a thread of its own so that its end can be timed against the 5 s bound.
    auto stopping = std::async(std::launch::async, [this] { server->Stop(); });
    EXPECT_EQ(stopping.wait_for(5s), std::future_status::ready);
}

TEST_F(PreviewServerTest, APortInUseIsRefusedWithTheReason)
{
    StartServer(1);
    LatestPicture other(1);
    PreviewServer second("", other, [] { return ""; }, QUICK);
    try {
        // Reuses the port the first server was given. Start must report the failure by throwing,
        // with a message that holds both the address and the system's reason.
        second.Start(*ListenAddress::Parse("127.0.0.1:" + std::to_string(port)));
        FAIL() << "a second server on the same port";
    } catch (const std::exception& error) {
        EXPECT_THAT(error.what(), HasSubstr("cannot listen on 127.0.0.1:" + std::to_string(port)));
        EXPECT_THAT(error.what(), HasSubstr("in use"));
    }
}

} // namespace
} // namespace KorosCapture
