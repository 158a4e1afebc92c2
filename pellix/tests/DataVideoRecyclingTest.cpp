/*
 * Exercises the reuse of video frame storage: a released plane is handed to the next frame of the
 * same format, width and height, within limits on count and bytes. The kept storage is reached
 * through static functions and outlives a single test, so the fixture empties it before and after
 * each one. Tests recognise reused storage by its address or by a mark left in its first pixel
 * byte, which works because reuse keeps the old pixel bytes. A last test creates and releases
 * frames on several threads and looks for bytes that another thread overwrote.
 */
#include <Proc/DataVideoFF.h>
#include <Proc/Plane.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pellix;
using Proc::DataVideoFF;
using Proc::IDataVideo;
using WritablePlane = Proc::Details::PlaneTemplate<false>;
using ReadablePlane = Proc::Details::PlaneTemplate<true>;

// A nonzero fill, so leftovers of a released frame can be told from zeroed storage.
constexpr unsigned char STALE = 0xAB;

// name becomes the suffix of the generated test name, so inside one suite it must be unique and
// made of letters, digits or underscores.
struct Shape {
    const char* name;
    PixFmt format;
    int width;
    int height;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const Shape& shape, std::ostream* out)
{
    *out << shape.name;
}

// Every test starts and ends with nothing kept for recycling, under the default limits.
class DataVideoRecyclingTest : public testing::Test {
protected:
    void SetUp() override { DataVideoFF::ReleaseRecycledStorage(); }
    void TearDown() override
    {
        // A queue of 0 bytes brings back the default limits. The 1x1 frame merely has to be
        // usable, because a zero dimension raises before the limits are touched.
        DataVideoFF::KeepRecycledStorageFor(PIX_FMT_BGRA, {1, 1, 1, 1}, 0);
        DataVideoFF::ReleaseRecycledStorage();
    }

    static SP<IDataVideo> Create(const Shape& shape) { return DataVideoFF::Create(shape.format, {shape.width, shape.height, 1, 1}); }

    // Releases a frame whose owner wrote STALE over its whole storage, padding included (as a careless
    // owner copying whole strides would); returns where its plane was.
    static const unsigned char* ReleaseStaleFrame(const Shape& shape)
    {
        const SP<IDataVideo> frame = Create(shape);
        const WritablePlane plane = frame->GetPlane(0);
        // The storage spans stride * height bytes, more than the pixels need: 17x3 BGRA has rows
        // of 68 bytes in a stride of 128, so 384 bytes are written.
        std::memset(plane.data, STALE, static_cast<std::size_t>(plane.stride) * plane.height);
        // The frame is released on return, so the pointer serves for comparing addresses and must
        // not be dereferenced.
        return plane.data;
    }

    // Every byte of the storage, padding included, of a frame nobody wrote to yet.
    static std::vector<unsigned char> StorageBytes(const SP<IDataVideo>& frame)
    {
        const WritablePlane plane = frame->GetPlane(0);
        return {plane.data, plane.data + static_cast<std::size_t>(plane.stride) * plane.height};
    }
};

class RecycledFrameTest : public DataVideoRecyclingTest, public testing::WithParamInterface<Shape> {};

// What the capture conversion does with every frame: copy rows of the image's width and height from a
// source with its own stride. The recycled frame shows those bytes and nothing of the released one.
TEST_P(RecycledFrameTest, ShowsOnlyTheBytesCopiedIntoIt)
{
    const Shape& shape = GetParam();
    const unsigned char* released = ReleaseStaleFrame(shape);

    const SP<IDataVideo> frame = Create(shape);
    const WritablePlane plane = frame->GetPlane(0);
    // Stops here if new storage was handed out, since the checks below would then say nothing
    // about reuse.
    ASSERT_EQ(plane.data, released) << "the released storage is recycled";
    const std::size_t rowBytes = static_cast<std::size_t>(shape.width) * BytesPerPixel(shape.format);
    EXPECT_EQ(plane.width, rowBytes) << "the descriptor covers the pixels, not the padding";
    // Rounds up to a multiple of 64: 68 gives 131 / 64 * 64 = 128, 1923 gives 1984, and 64 stays
    // 64.
    EXPECT_EQ(static_cast<std::size_t>(plane.stride), (rowBytes + 63) / 64 * 64);
    EXPECT_EQ(plane.height, static_cast<std::size_t>(shape.height));
    for (std::size_t row = 0; row < plane.height; ++row) {
        // The previous owner wrote STALE here too, so zeros show that reuse clears the padding.
        // With TightRows width equals stride and the loop has nothing to check.
        for (std::size_t i = plane.width; i < static_cast<std::size_t>(plane.stride); ++i) {
            ASSERT_EQ(plane.Row(row)[i], 0) << "padding of row " << row;
        }
    }

    // Five extra bytes a row make the source stride differ from the plane's in each of the shapes,
    // so a copy that used one stride for both would shift the rows.
    const std::size_t sourceStride = plane.width + 5;
    std::vector<unsigned char> source(sourceStride * plane.height);
    // Depends on row and column, modulo 256. In a 68-byte row the first byte past the pixels is 68
    // * 7 + 1 = 477, stored as 221, while the next row starts with 32, so a misplaced row shows
    // up.
    const auto expected = [](std::size_t row, std::size_t i) { return static_cast<unsigned char>(row * 31 + i * 7 + 1); };
    for (std::size_t row = 0; row < plane.height; ++row) {
        for (std::size_t i = 0; i < sourceStride; ++i) {
            source[row * sourceStride + i] = expected(row, i);
        }
    }
    Proc::CopyPlane(ReadablePlane(source.data(), static_cast<long>(sourceStride), plane.width, plane.height), plane);

    const ReadablePlane shown = std::as_const(*frame).GetPlane(0);
    for (std::size_t row = 0; row < shown.height; ++row) {
        for (std::size_t i = 0; i < shown.width; ++i) {
            ASSERT_EQ(shown.Row(row)[i], expected(row, i)) << "row " << row << ", byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RecycledFrameTest,
                         testing::Values(Shape{"TightRows", PIX_FMT_BGRA, 16, 4}, Shape{"PaddedRows", PIX_FMT_BGRA, 17, 3},
                                         Shape{"NarrowGray", PIX_FMT_GRAY8, 3, 7},
                                         Shape{"OddRgb", PIX_FMT_RGB24, 641, 5}),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

class OtherShapeTest : public DataVideoRecyclingTest, public testing::WithParamInterface<Shape> {};

// Only the same pixel format, width and height reuse storage, even where the byte counts agree.
TEST_P(OtherShapeTest, GetsNewZeroedStorage)
{
    // The released plane has 4 rows of 64 bytes, 256 in all. GRAY8 64x4, RGBA 16x4 and BGRA 15x4,
    // whose 60-byte rows are padded to 64, need the same 256 bytes and still must not get it.
    ReleaseStaleFrame(Shape{"Released", PIX_FMT_BGRA, 16, 4});
    const std::vector<unsigned char> bytes = StorageBytes(Create(GetParam()));
    EXPECT_EQ(bytes, std::vector<unsigned char>(bytes.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(Shapes, OtherShapeTest,
                         testing::Values(Shape{"SameBytesOtherFormat", PIX_FMT_GRAY8, 64, 4},
                                         Shape{"SamePixelSizeOtherFormat", PIX_FMT_RGBA, 16, 4},
                                         Shape{"SamePixelsTransposed", PIX_FMT_BGRA, 4, 16},
                                         Shape{"FewerRows", PIX_FMT_BGRA, 16, 3},
                                         Shape{"NarrowerRows", PIX_FMT_BGRA, 15, 4}),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST_F(DataVideoRecyclingTest, ReleasedStorageCanBeFreed)
{
    const Shape shape{"Frame", PIX_FMT_BGRA, 16, 4};
    ReleaseStaleFrame(shape);
    DataVideoFF::ReleaseRecycledStorage();
    const std::vector<unsigned char> bytes = StorageBytes(Create(shape));
    EXPECT_EQ(bytes, std::vector<unsigned char>(bytes.size(), 0));
}

constexpr Shape SMALL_FRAME{"Frame", PIX_FMT_BGRA, 8, 8};
// Counts pixel bytes, 256 a frame, which is the unit of the queue sizes below. The storage is
// larger, as each 32-byte row is padded to 64.
constexpr std::size_t SMALL_PLANE_BYTES = 8 * 8 * 4;

// Makes `count` frames at once, marked 1, 2, ... in their first byte, and releases them in that order.
void ReleaseMarkedFrames(std::size_t count)
{
    // All frames stay alive until the last is made; otherwise a later one could take over the
    // storage of an earlier one and overwrite its mark.
    std::vector<SP<IDataVideo>> frames;
    for (std::size_t i = 0; i < count; ++i) {
        frames.push_back(DataVideoFF::Create(SMALL_FRAME.format, {SMALL_FRAME.width, SMALL_FRAME.height, 1, 1}));
        // Marks start at 1 because 0 stands for new storage; a count above 255 would wrap around
        // to 0.
        frames.back()->GetPlane(0).data[0] = static_cast<unsigned char>(i + 1);
    }
    // Releases one by one, since the destruction order of vector elements isn't something to
    // depend on.
    for (SP<IDataVideo>& frame : frames) {
        frame.reset();
    }
}

// Makes `count` frames at once; each shows whose storage it got (its mark, 0: new).
std::vector<int> MarksOfNewFrames(std::size_t count)
{
    // Holding the frames makes each creation take a different plane.
    std::vector<SP<IDataVideo>> frames;
    std::vector<int> marks;
    for (std::size_t i = 0; i < count; ++i) {
        frames.push_back(DataVideoFF::Create(SMALL_FRAME.format, {SMALL_FRAME.width, SMALL_FRAME.height, 1, 1}));
        marks.push_back(frames.back()->GetPlane(0).data[0]);
    }
    return marks;
}

// The newest `kept` of `released` marked frames, newest first, then new ones.
std::vector<int> NewestFirst(std::size_t released, std::size_t kept)
{
    // With released 5 and kept 3 this gives 5, 4, 3, 0, 0. kept must not exceed released, or the
    // subtraction wraps around.
    std::vector<int> marks;
    for (std::size_t i = 0; i < kept; ++i) {
        marks.push_back(static_cast<int>(released - i));
    }
    marks.resize(released, 0);
    return marks;
}

TEST_F(DataVideoRecyclingTest, KeepsTheMostRecentlyReleasedPlanesUpToItsCount)
{
    const std::size_t released = DataVideoFF::DEFAULT_RECYCLED_PLANES + 3;
    ReleaseMarkedFrames(released);
    EXPECT_EQ(MarksOfNewFrames(released), NewestFirst(released, DataVideoFF::DEFAULT_RECYCLED_PLANES))
        << "newest first, the oldest three were not kept";
}

struct QueueCase {
    const char* name;
    std::size_t queuedPlanes;
    std::size_t keptPlanes;
};

void PrintTo(const QueueCase& queue, std::ostream* out)
{
    *out << queue.name;
}

class QueueCoverageTest : public DataVideoRecyclingTest, public testing::WithParamInterface<QueueCase> {};

// A consumer that lagged by a full queue releases all of it, plus the frames beyond the queue.
TEST_P(QueueCoverageTest, KeepsWhatTheQueueHoldsAndTheFramesBeyondIt)
{
    // The extra half plane must be rounded down: 40 * 256 + 128 bytes count as 40 queued planes,
    // not 41.
    DataVideoFF::KeepRecycledStorageFor(SMALL_FRAME.format, {SMALL_FRAME.width, SMALL_FRAME.height, 1, 1},
                                        GetParam().queuedPlanes * SMALL_PLANE_BYTES + SMALL_PLANE_BYTES / 2);
    const std::size_t released = GetParam().keptPlanes + 4;
    ReleaseMarkedFrames(released);
    EXPECT_EQ(MarksOfNewFrames(released), NewestFirst(released, GetParam().keptPlanes));
}

// The default count acts as a lower bound: 2 queued planes don't reduce it, and the half plane
// passed in the last case counts as none.
INSTANTIATE_TEST_SUITE_P(
    Queues, QueueCoverageTest,
    testing::Values(QueueCase{"LongQueue", 40, 40 + DataVideoFF::PLANES_BEYOND_QUEUE},
                    QueueCase{"ShortQueueKeepsTheDefault", 2, DataVideoFF::DEFAULT_RECYCLED_PLANES},
                    QueueCase{"NoQueueRestoresTheDefault", 0, DataVideoFF::DEFAULT_RECYCLED_PLANES}),
    [](const testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

TEST_F(DataVideoRecyclingTest, ShrinkingTheQueueFreesTheOldestFirst)
{
    DataVideoFF::KeepRecycledStorageFor(SMALL_FRAME.format, {SMALL_FRAME.width, SMALL_FRAME.height, 1, 1},
                                        40 * SMALL_PLANE_BYTES);
    ReleaseMarkedFrames(30);
    // No frame is released after this call, so the surplus has to go without waiting for another
    // release.
    DataVideoFF::KeepRecycledStorageFor(SMALL_FRAME.format, {SMALL_FRAME.width, SMALL_FRAME.height, 1, 1}, 0);
    EXPECT_EQ(MarksOfNewFrames(30), NewestFirst(30, DataVideoFF::DEFAULT_RECYCLED_PLANES));
}

TEST_F(DataVideoRecyclingTest, SizingForAnUnusableFrameChangesNothing)
{
    // Had the refused call raised the limit, the three oldest marks would come back below.
    EXPECT_THROW(DataVideoFF::KeepRecycledStorageFor(PIX_FMT_BGRA, {0, 8, 1, 1}, 1 << 20), std::invalid_argument);
    const std::size_t released = DataVideoFF::DEFAULT_RECYCLED_PLANES + 3;
    ReleaseMarkedFrames(released);
    EXPECT_EQ(MarksOfNewFrames(released), NewestFirst(released, DataVideoFF::DEFAULT_RECYCLED_PLANES));
}

// Two planes of a little over half the byte limit do not both fit.
TEST_F(DataVideoRecyclingTest, KeepsNoMoreThanItsBytes)
{
    // A row takes 5184 * 4 = 20736 bytes, already a multiple of 64, so a plane has no padding and
    // takes 20736 * 4096 = 84934656 bytes.
    const Shape shape{"Large", PIX_FMT_BGRA, 5184, 4096};
    ASSERT_GT(2 * 5184 * 4 * std::size_t{4096}, DataVideoFF::DEFAULT_RECYCLED_BYTES);
    SP<IDataVideo> first = Create(shape);
    SP<IDataVideo> second = Create(shape);
    first->GetPlane(0).data[0] = 1;
    second->GetPlane(0).data[0] = 2;
    first.reset();
    second.reset();
    // Both handles are empty by now, so these two creations can draw on whatever was kept; the
    // first gets the newest plane.
    first = Create(shape);
    second = Create(shape);
    EXPECT_EQ(first->GetPlane(0).data[0], 2) << "the later release pushed out the earlier one";
    EXPECT_EQ(second->GetPlane(0).data[0], 0);
}

// Frames made and released on several threads at once never share storage while alive.
TEST_F(DataVideoRecyclingTest, LiveFramesNeverShareStorage)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 400;
    // Rows of 128 and 132 bytes, the latter in a stride of 192; alternating them mixes planes of
    // two shapes among the kept storage.
    const Shape shapes[] = {{"Small", PIX_FMT_BGRA, 32, 8}, {"Padded", PIX_FMT_BGRA, 33, 8}};
    // Each thread adds to its own element, and the elements are read after the joins, so no lock
    // is needed.
    std::vector<int> corrupted(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::vector<SP<IDataVideo>> held;
            for (int round = 0; round < ROUNDS; ++round) {
                SP<IDataVideo> frame = Create(shapes[round % 2]);
                const WritablePlane plane = frame->GetPlane(0);
                // Thread t uses the marks t * 50 + 1 to t * 50 + 50, at most 200 for the last
                // thread. The ranges don't overlap, so a write by another thread shows as a
                // mismatch.
                const auto mark = static_cast<unsigned char>(t * 50 + round % 50 + 1);
                for (std::size_t row = 0; row < plane.height; ++row) {
                    std::memset(plane.Row(row), mark, plane.width);
                }
                // Gives the other threads a chance to write between this frame's fill and its
                // check.
                std::this_thread::yield();
                for (std::size_t row = 0; row < plane.height; ++row) {
                    for (std::size_t i = 0; i < plane.width; ++i) {
                        corrupted[t] += plane.Row(row)[i] != mark;
                    }
                }
                // Hold a few so that releases and creations interleave in varying order.
                held.push_back(std::move(frame));
                // From round 2 on two frames remain held after each round, and a third is alive
                // while its bytes are checked.
                if (held.size() > static_cast<std::size_t>(round % 3)) {
                    held.erase(held.begin());
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(corrupted, std::vector<int>(THREADS, 0));
}

} // namespace
