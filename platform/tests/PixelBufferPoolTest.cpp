/*
 * Tests a pixel buffer pool that keeps the storage of released buffers and hands it out again. The
 * helpers build the attribute dictionaries, create a pool, take a buffer and return its base
 * address, which the tests use to recognize storage. Dropping the last reference to a buffer is
 * what returns it, so the tests steer the pool through the lifetime of NSRef values. Limits,
 * layout, lifetime across threads and refused attributes are covered as well.
 */
#include "TestSupport.h"

#include "Platform/CoreVideo/CoreVideo.h"

#include <cstring>
#include <thread>

using KorosPlatformTests::PlatformTest;

namespace {

NSRef<NSDictionary> BufferAttributes(long long width, long long height, OSType format)
{
    // The arrays below hold plain pointers, so these references keep the numbers alive until the
    // dictionary is built. They are dropped on return, after which the dictionary lives on its own
    // references.
    const NSRef<NSNumber> numbers[] = {NSNumber::numberWithLongLong(width), NSNumber::numberWithLongLong(height),
                                       NSNumber::numberWithUnsignedInt(format)};
    NSObject* const values[] = {numbers[0].get(), numbers[1].get(), numbers[2].get()};
    NSObject* const keys[] = {const_cast<NSString*>(kCVPixelBufferWidthKey),
                              const_cast<NSString*>(kCVPixelBufferHeightKey),
                              const_cast<NSString*>(kCVPixelBufferPixelFormatTypeKey)};
    return NSDictionary::dictionaryWithObjects(values, keys, 3);
}

// The count given under this key acts as an upper limit on the released buffers that the pool
// keeps. It does not limit how many can be taken at once.
NSRef<NSDictionary> KeepingAtMost(long long kept)
{
    return NSDictionary::dictionaryWithObjectForKey(NSNumber::numberWithLongLong(kept),
                                                    const_cast<NSString*>(kCVPixelBufferPoolMinimumBufferCountKey));
}

NSRef<CVPixelBufferPool> MakePool(long long width, long long height, long long kept, OSType format = kCVPixelFormatType_32BGRA)
{
    CVPixelBufferPoolRef pool = nullptr;
    // EXPECT is used because the fatal ASSERT macros return without a value and so cannot stand in
    // a function that returns one. The temporary dictionaries live until the end of this
    // statement.
    EXPECT_EQ(CVPixelBufferPoolCreate(nullptr, KeepingAtMost(kept).get(), BufferAttributes(width, height, format).get(),
                                      &pool),
              kCVReturnSuccess);
    return NSRef<CVPixelBufferPool>::adopt(pool);
}

// The result owns one reference, and clearing it while no other exists sends the storage back to
// the pool.
NSRef<CVPixelBuffer> Take(CVPixelBufferPool* pool)
{
    CVPixelBufferRef buffer = nullptr;
    EXPECT_EQ(CVPixelBufferPoolCreatePixelBuffer(nullptr, pool, &buffer), kCVReturnSuccess);
    return NSRef<CVPixelBuffer>::adopt(buffer);
}

// The address is used after the unlock, so callers must hold the buffer for as long as they read
// or write through it.
std::uint8_t* Bytes(CVPixelBuffer* buffer)
{
    CVPixelBufferLockBaseAddress(buffer, 0);
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    return base;
}

class PixelBufferPoolTest : public PlatformTest {};

TEST_F(PixelBufferPoolTest, AReleasedBufferServesTheNextWithItsBytesAndFreshState)
{
    auto pool = MakePool(64, 8, 2);
    auto first = Take(pool.get());
    std::uint8_t* const bytes = Bytes(first.get());
    const std::size_t size = CVPixelBufferGetDataSize(first.get());
    for (std::size_t i = 0; i < size; ++i) {
        ASSERT_EQ(bytes[i], 0) << "a new buffer is zero-filled, byte " << i;
    }
    // The pattern marks the storage so that it can be recognized when it comes back.
    std::memset(bytes, 0x5a, size);
    // Both the lock and the refusal are left in place on purpose: they belong to this buffer's
    // state and must not pass to the next user of the same storage.
    CVPixelBufferLockBaseAddress(first.get(), 0);
    CVPixelBufferSetRefusesLock(first.get(), true);
    first = nullptr;
    EXPECT_EQ(CVPixelBufferPoolGetFreeBufferCount(pool.get()), 1u);

    auto second = Take(pool.get());
    EXPECT_EQ(CVPixelBufferPoolGetFreeBufferCount(pool.get()), 0u);
    EXPECT_EQ(CVPixelBufferGetLockCount(second.get()), 0) << "the lock of the buffer before came along";
    ASSERT_EQ(CVPixelBufferLockBaseAddress(second.get(), 0), kCVReturnSuccess) << "its refusal came along";
    EXPECT_EQ(CVPixelBufferGetBaseAddress(second.get()), bytes);
    // Reused storage is not cleared. Only a newly made buffer starts with zeros, so whoever takes
    // one from the pool must not count on that.
    EXPECT_EQ(static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(second.get()))[size - 1], 0x5a);
    CVPixelBufferUnlockBaseAddress(second.get(), 0);
}

TEST_F(PixelBufferPoolTest, HeldBuffersAreNeverHandedOutAgain)
{
    auto pool = MakePool(32, 4, 4);
    std::vector<NSRef<CVPixelBuffer>> held;
    std::vector<std::uint8_t*> heldBytes;
    for (int i = 0; i < 3; ++i) {
        held.push_back(Take(pool.get()));
        heldBytes.push_back(Bytes(held.back().get()));
    }
    // One extra reference outlives the holder's: the bytes stay out until that one goes too.
    auto shared = NSRef<CVPixelBuffer>::retained(held[0].get());
    held[0] = nullptr;
    held[2] = nullptr;
    // Only the third buffer has returned: the first is still held through shared and the second
    // through held.
    EXPECT_EQ(CVPixelBufferPoolGetFreeBufferCount(pool.get()), 1u);
    for (int round = 0; round < 3; ++round) {
        auto next = Take(pool.get());
        // Each round drops its buffer at the end, so the same storage is free again for the next
        // one.
        EXPECT_EQ(Bytes(next.get()), heldBytes[2]) << "round " << round;
    }
    auto another = Take(pool.get());
    // The one free buffer has just gone to another, so this one needs storage of its own, distinct
    // from everything still held.
    auto more = Take(pool.get());
    for (CVPixelBuffer* buffer : {another.get(), more.get()}) {
        EXPECT_NE(Bytes(buffer), heldBytes[0]);
        EXPECT_NE(Bytes(buffer), heldBytes[1]);
    }
    EXPECT_NE(Bytes(another.get()), Bytes(more.get()));
}

TEST_F(PixelBufferPoolTest, ThePoolKeepsNoMoreReleasedBuffersThanItsLimit)
{
    const auto before = NSObject::liveObjectCount();
    for (const long long limit : {0, 1, 3}) {
        auto pool = MakePool(16, 16, limit);
        std::vector<NSRef<CVPixelBuffer>> buffers;
        // Taking three more than the limit forces the pool to give up the surplus: with a limit of
        // 1, four buffers come back, one is kept and three are destroyed.
        for (long long i = 0; i < limit + 3; ++i) {
            buffers.push_back(Take(pool.get()));
        }
        buffers.clear();
        EXPECT_EQ(CVPixelBufferPoolGetFreeBufferCount(pool.get()), static_cast<std::size_t>(limit)) << "limit " << limit;
    }
    // Each pool ends with its loop round, and the buffers it kept must go with it.
    EXPECT_EQ(NSObject::liveObjectCount(), before);
}

TEST_F(PixelBufferPoolTest, BuffersOutliveTheirPoolAndReturnFromAnyThread)
{
    const auto before = NSObject::liveObjectCount();
    auto pool = MakePool(8, 8, 2);
    auto buffer = Take(pool.get());
    // A plain pointer without a reference. It stays valid after the next line only because the
    // outstanding buffer holds the pool.
    CVPixelBufferPool* const weak = pool.get();
    pool = nullptr;
    // The two objects are the buffer and the pool, which also shows that the attribute
    // dictionaries from MakePool are gone.
    EXPECT_EQ(NSObject::liveObjectCount(), before + 2) << "the buffer keeps its pool";
    EXPECT_EQ(weak->freeBufferCount(), 0u);
    // The lambda is mutable so that it can clear its captured reference. This drops the last
    // reference to the buffer on another thread, and the pool must go along with it.
    std::thread([moved = std::move(buffer)]() mutable { moved = nullptr; }).join();
    EXPECT_EQ(NSObject::liveObjectCount(), before);
}

struct PoolSizeCase {
    long long width;
    long long height;
    OSType format;
    std::size_t bytesPerRow;
};

class PixelBufferPoolSizeTest : public PixelBufferPoolTest, public testing::WithParamInterface<PoolSizeCase> {};

TEST_P(PixelBufferPoolSizeTest, BuffersHaveTheLayoutOfAnOwningBufferOfTheirSize)
{
    const auto& size = GetParam();
    auto pool = MakePool(size.width, size.height, 1, size.format);
    ASSERT_TRUE(pool);
    CVPixelBufferRef owning = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, static_cast<std::size_t>(size.width), static_cast<std::size_t>(size.height),
                                  size.format, nullptr, &owning),
              kCVReturnSuccess);
    auto reference = NSRef<CVPixelBuffer>::adopt(owning);
    // With a limit of 1, the first round gets new storage and the second gets it back from the
    // pool, so both must have the same layout.
    for (int round = 0; round < 2; ++round) {
        auto buffer = Take(pool.get());
        EXPECT_EQ(CVPixelBufferGetWidth(buffer.get()), static_cast<std::size_t>(size.width));
        EXPECT_EQ(CVPixelBufferGetHeight(buffer.get()), static_cast<std::size_t>(size.height));
        EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer.get()), size.format);
        EXPECT_EQ(CVPixelBufferGetBytesPerRow(buffer.get()), size.bytesPerRow);
        EXPECT_EQ(CVPixelBufferGetBytesPerRow(buffer.get()), CVPixelBufferGetBytesPerRow(reference.get()));
        EXPECT_EQ(CVPixelBufferGetDataSize(buffer.get()), CVPixelBufferGetDataSize(reference.get()));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Bytes(buffer.get())) % 16, 0u);
    }
}

// Row lengths are rounded up to a multiple of 16 bytes. One pixel of 4 bytes takes 16, nine take
// 36 and become 48, and 3840 take 15360, which already fits. Five pixels of 2 bytes each also end
// at 16.
INSTANTIATE_TEST_SUITE_P(Sizes, PixelBufferPoolSizeTest,
                         testing::Values(PoolSizeCase{1, 1, kCVPixelFormatType_32BGRA, 16},
                                         PoolSizeCase{3840, 2160, kCVPixelFormatType_32BGRA, 15360},
                                         PoolSizeCase{5, 3, kCVPixelFormatType_422YpCbCr8, 16},
                                         PoolSizeCase{9, 2, kCVPixelFormatType_32ARGB, 48}));

TEST_F(PixelBufferPoolTest, AttributesThatDoNotDescribeABufferAreRefused)
{
    const auto good = BufferAttributes(4, 4, kCVPixelFormatType_32BGRA);
    const auto widthOnly = NSDictionary::dictionaryWithObjectForKey(NSNumber::numberWithInt(4),
                                                                    const_cast<NSString*>(kCVPixelBufferWidthKey));
    // A string stands where the limit should be a number, to check that the value's type is
    // examined.
    const auto notANumber = NSDictionary::dictionaryWithObjectForKey(
        const_cast<NSString*>(kCVPixelBufferWidthKey), const_cast<NSString*>(kCVPixelBufferPoolMinimumBufferCountKey));
    struct Case {
        const char* what;
        NSRef<NSDictionary> pool;
        NSRef<NSDictionary> buffers;
        CVReturn expected;
    };
    // A null first dictionary means that no pool settings are given. Four bytes for each of 2^40
    // by 2^40 pixels make 2^82, which wraps to 0 in 64 bits, so the size has to be checked before
    // it is multiplied out. Negative values count as invalid arguments, while a zero height is an
    // invalid size.
    const Case cases[] = {
        {"no buffer attributes", nullptr, nullptr, kCVReturnInvalidArgument},
        {"no height or format", nullptr, widthOnly, kCVReturnInvalidArgument},
        {"a negative width", nullptr, BufferAttributes(-4, 4, kCVPixelFormatType_32BGRA), kCVReturnInvalidArgument},
        {"a zero height", nullptr, BufferAttributes(4, 0, kCVPixelFormatType_32BGRA), kCVReturnInvalidSize},
        {"a size past memory", nullptr, BufferAttributes(1ll << 40, 1ll << 40, kCVPixelFormatType_32BGRA),
         kCVReturnInvalidSize},
        {"a negative limit", KeepingAtMost(-1), good, kCVReturnInvalidArgument},
        {"a limit that is no number", notANumber, good, kCVReturnInvalidArgument},
    };
    for (const auto& c : cases) {
        // The output starts as a non-null address that is never followed, so the null check below
        // passes only if the refused call cleared it.
        CVPixelBufferPoolRef pool = reinterpret_cast<CVPixelBufferPoolRef>(&pool);
        EXPECT_EQ(CVPixelBufferPoolCreate(nullptr, c.pool.get(), c.buffers.get(), &pool), c.expected) << c.what;
        EXPECT_EQ(pool, nullptr) << c.what;
    }
    CVPixelBufferRef buffer = nullptr;
    EXPECT_EQ(CVPixelBufferPoolCreatePixelBuffer(nullptr, nullptr, &buffer), kCVReturnInvalidArgument);
    EXPECT_EQ(buffer, nullptr);

    CVPixelBufferPoolRef defaults = nullptr;
    ASSERT_EQ(CVPixelBufferPoolCreate(nullptr, nullptr, good.get(), &defaults), kCVReturnSuccess);
    // Without pool settings the limit falls back to 3.
    EXPECT_EQ(defaults->keptBufferLimit(), 3u);
    CVPixelBufferPoolRelease(defaults);
}

} // namespace
