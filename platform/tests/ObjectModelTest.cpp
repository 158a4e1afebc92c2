/*
 * Checks the reference counting that platform objects share: plain retain and release, immortal
 * objects, the CF functions, the NSRef smart pointer and tryRetain. Tests follow a reference
 * through its owners and compare the retain count, or the global number of live objects, after the
 * steps. The live count is compared with a value taken at the start of the test, because other
 * objects may exist already.
 */
#include "TestSupport.h"

#include "Platform/CoreFoundation/CoreFoundation.h"
#include "Platform/CoreGraphics/CoreGraphics.h"
#include "Platform/Dispatch/Dispatch.h"

using KorosPlatformTests::PlatformTest;

namespace {

class ObjectModelTest : public PlatformTest {};

TEST_F(ObjectModelTest, CountStartsAtOneAndTheLastReleaseDeletes)
{
    const auto before = NSObject::liveObjectCount();
    NSArray* array = NSArray::alloc()->init();
    EXPECT_EQ(array->retainCount(), 1);
    EXPECT_EQ(NSObject::liveObjectCount(), before + 1);
    EXPECT_EQ(array->retain(), array);
    EXPECT_EQ(array->retainCount(), 2);
    array->release();
    EXPECT_EQ(NSObject::liveObjectCount(), before + 1);
    array->release();
    EXPECT_EQ(NSObject::liveObjectCount(), before);
}

TEST_F(ObjectModelTest, ImmortalObjectsIgnoreRetainAndReleaseAndAreNotCounted)
{
    const auto before = NSObject::liveObjectCount();
    const NSObject* immortals[] = {AVMediaTypeVideo, NSNotificationCenter::defaultCenter(),
                                   dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0)};
    for (const NSObject* object : immortals) {
        const auto count = object->retainCount();
        // Three releases against one retain would destroy an ordinary object; an immortal one
        // keeps its count.
        for (int i = 0; i < 3; ++i) {
            object->release();
        }
        object->retain();
        EXPECT_TRUE(object->isImmortal());
        EXPECT_EQ(object->retainCount(), count);
    }
    // Reading the text after the surplus releases shows that the constant is still intact.
    EXPECT_EQ(AVMediaTypeVideo->stdString(), "vide");
    EXPECT_EQ(NSObject::liveObjectCount(), before);
}

TEST_F(ObjectModelTest, CoreFoundationRetainAndReleaseWorkOnEveryKindOfObject)
{
    CVPixelBufferRef pixels = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 4, 4, kCVPixelFormatType_32BGRA, nullptr, &pixels), kCVReturnSuccess);
    // Every entry must arrive with exactly one owned reference. detach() hands over the reference
    // of a temporary NSRef, which would otherwise release the object at the end of the statement.
    CFTypeRef objects[] = {pixels, CGColorSpaceCreateDeviceRGB(), NSString::stringWithUTF8String("x").detach(),
                           NSNumber::numberWithInt(1).detach(), CFDataCreate(nullptr, nullptr, 0)};
    for (CFTypeRef object : objects) {
        EXPECT_EQ(CFRetain(object), object);
        EXPECT_EQ(CFGetRetainCount(object), 2);
        CFRelease(object);
        // The first release undoes CFRetain, and this one gives up the creation reference.
        CFRelease(object);
    }
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    CFRelease(nullptr);
}

TEST_F(ObjectModelTest, NSRefAdoptsRetainsCopiesMovesAndDetaches)
{
    NSString* raw = NSString::alloc()->initWithUTF8String("held");
    {
        auto adopted = NSRef<NSString>::adopt(raw);
        EXPECT_EQ(raw->retainCount(), 1);
        auto retained = NSRef<NSString>::retained(raw);
        EXPECT_EQ(raw->retainCount(), 2);
        NSRef<NSObject> converted = retained;
        EXPECT_EQ(raw->retainCount(), 3);
        NSRef<NSString> moved = std::move(retained);
        // Moving transfers the reference and empties the source, so the count stays at 3.
        EXPECT_FALSE(retained);
        EXPECT_EQ(raw->retainCount(), 3);
        // moved gives up its reference and takes a new one to the same object, so the count is
        // again 3.
        moved = adopted;
        EXPECT_EQ(raw->retainCount(), 3);
        // detach() empties the NSRef without releasing, which leaves the caller to do it. That
        // release brings the count to 2, held by adopted and converted until the block ends.
        NSString* detached = moved.detach();
        EXPECT_EQ(detached, raw);
        EXPECT_FALSE(moved);
        detached->release();
        EXPECT_EQ(raw->retainCount(), 2);
        EXPECT_STREQ(adopted->UTF8String(), "held");
        const NSString* implicit = adopted;
        EXPECT_EQ(implicit, raw);
    }
}

// An object reached through a plain pointer while its last reference goes must not come back.
class DestructionProbe : public NSObject {
public:
    explicit DestructionProbe(bool* revived) : m_revived(revived) {}

private:
    // Runs during the last release, when tryRetain must already fail. The result goes out through
    // a pointer because the probe itself is about to vanish.
    ~DestructionProbe() override { *m_revived = tryRetain(); }

    bool* m_revived;
};

TEST_F(ObjectModelTest, TryRetainSucceedsOnLiveObjectsAndFailsOnceTheLastReferenceIsGone)
{
    // Starts as true so that the final check passes only if the destructor really ran and wrote
    // false.
    bool revived = true;
    auto* probe = new DestructionProbe(&revived);
    ASSERT_TRUE(probe->tryRetain());
    EXPECT_EQ(probe->retainCount(), 2);
    probe->release();
    probe->release();
    EXPECT_FALSE(revived);
    EXPECT_TRUE(AVMediaTypeAudio->tryRetain());
}

TEST_F(ObjectModelTest, CountingIsExactUnderConcurrentRetainAndRelease)
{
    NSArray* array = NSArray::alloc()->init();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([array] {
            // The creating thread's reference keeps the count above zero throughout, so none of
            // the 80000 pairs can delete the array, and a lost update would show as a final count
            // other than 1.
            for (int i = 0; i < 10000; ++i) {
                array->retain();
                array->release();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(array->retainCount(), 1);
    array->release();
}

} // namespace
