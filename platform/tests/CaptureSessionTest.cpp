/*
 * Drives simulated capture sessions from start to stop and checks what reaches the delegates and
 * the notification observers. A test adds devices and outputs to the fixture's session, starts it,
 * polls the recording delegates with WaitFor while capture threads deliver, and usually stops the
 * session before it examines the recorded frames or buffers. Inputs, outputs and faults are mostly
 * set before the start, since delivery may begin at once. The parameterised suites at the end run
 * one probe per fault, through the same fixture. The process-wide Simulation holds the devices,
 * faults and counters that the tests read.
 */
#include "TestSupport.h"

#include "Platform/Dispatch/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

using KorosPlatform::AudioBufferSpec;
using KorosPlatform::Fault;
using KorosPlatform::MakeAudioSampleBuffer;
using KorosPlatform::MakeVideoSampleBuffer;
using KorosPlatform::Simulation;
using KorosPlatform::VideoBufferSpec;
using KorosPlatformTests::Latch;
using KorosPlatformTests::PlatformTest;
using KorosPlatformTests::RecordingAudioDelegate;
using KorosPlatformTests::RecordingVideoDelegate;
using KorosPlatformTests::WaitFor;

namespace {

// Session notifications in the order they were posted, delivered on the posting thread.
class SessionNotifications {
public:
    // Observes this one session, so another session's notifications are not recorded. The
    // callbacks capture this, so the object must stay at its address and outlive its
    // registrations.
    explicit SessionNotifications(AVCaptureSession* session)
    {
        for (NSString* name : {AVCaptureSessionDidStartRunningNotification, AVCaptureSessionDidStopRunningNotification,
                               AVCaptureSessionRuntimeErrorNotification}) {
            m_tokens.push_back(NSNotificationCenter::defaultCenter()->addObserverForName(
                name, session, nullptr, [this](NSNotification* notification) {
                    // Notifications can be posted from a thread other than the test's while the
                    // test polls names(), so the lists and the counter are touched under the
                    // mutex.
                    std::lock_guard lock(m_mutex);
                    m_names.push_back(notification->name()->UTF8String());
                    const NSObject* info = notification->userInfo()
                        ? notification->userInfo()->objectForKey(AVCaptureSessionErrorKey)
                        : nullptr;
                    // The cast yields null for a missing user info, a missing key and an object of
                    // another type alike, so such a notification is listed in m_names but not
                    // counted as carrying an error.
                    if (const auto* error = dynamic_cast<const NSError*>(info)) {
                        ++m_errorsWithInfo;
                        m_errorDescriptions.push_back(error->localizedDescription()->UTF8String());
                    }
                }));
        }
    }
    // Each registration ends through its token; one left behind would call into a destroyed object
    // at the session's next notification.
    ~SessionNotifications()
    {
        for (NSObject* token : m_tokens) {
            NSNotificationCenter::defaultCenter()->removeObserver(token);
        }
    }
    // Returns a copy made under the lock, so a test can compare it while further notifications
    // arrive.
    std::vector<std::string> names() const
    {
        std::lock_guard lock(m_mutex);
        return m_names;
    }
    int errorsWithInfo() const
    {
        std::lock_guard lock(m_mutex);
        return m_errorsWithInfo;
    }
    std::vector<std::string> errorDescriptions() const
    {
        std::lock_guard lock(m_mutex);
        return m_errorDescriptions;
    }

private:
    mutable std::mutex m_mutex;
    // Touched by the constructor and destructor alone, so the mutex does not cover it.
    std::vector<NSObject*> m_tokens;
    std::vector<std::string> m_names;
    int m_errorsWithInfo = 0;
    std::vector<std::string> m_errorDescriptions;
};

// These spell out the text that names() returns, so expected sequences can be written as plain
// string vectors.
const std::string Started = "AVCaptureSessionDidStartRunningNotification";
const std::string Stopped = "AVCaptureSessionDidStopRunningNotification";
const std::string RuntimeError = "AVCaptureSessionRuntimeErrorNotification";

// Holds one session with its observers, and at most one video and one audio output, each with its
// delegate and queue. A test calls addVideoOutput or addAudioOutput at most once, because a second
// call would overwrite the members, and TearDown releases just the queue stored last.
class CaptureSessionTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // adopt takes over the reference that alloc and init return, so assigning null to
        // m_session later gives up the fixture's reference. One test relies on this to destroy a
        // running session.
        m_session = NSRef<AVCaptureSession>::adopt(AVCaptureSession::alloc()->init());
        // Registered before the test body runs, so the first start is already recorded.
        m_notifications = std::make_unique<SessionNotifications>(m_session);
    }

    void TearDown() override
    {
        // The order matters when a failed assertion leaves the session running: the observers go
        // first, then the session, which ends capture, and only then the outputs, delegates and
        // queues that capture was using.
        m_notifications.reset();
        m_session = nullptr;
        m_videoOutput = nullptr;
        m_videoDelegate = nullptr;
        m_audioOutput = nullptr;
        m_audioDelegate = nullptr;
        // The queue is null when the test added no video output, and dispatch_release must not be
        // given null. The release pairs with dispatch_queue_create.
        if (m_videoQueue) {
            dispatch_release(m_videoQueue);
        }
        if (m_audioQueue) {
            dispatch_release(m_audioQueue);
        }
        PlatformTest::TearDown();
    }

    // A failed ASSERT returns from this helper alone, which is also why it must return void: the
    // failure is recorded, but the calling test goes on with its next statement.
    void addDevice(const char* uniqueID)
    {
        auto device = Simulation::instance().deviceWithUniqueID(uniqueID);
        ASSERT_TRUE(device);
        auto input = AVCaptureDeviceInput::deviceInputWithDevice(device);
        ASSERT_TRUE(input);
        ASSERT_TRUE(m_session->canAddInput(input));
        m_session->addInput(input);
    }

    // Picks the first video format of exactly this size. If none matches, the active format stays
    // as it was and no failure is reported here, so a test that depends on the size has to check
    // the frames themselves.
    void setVideoFormat(const char* uniqueID, std::int32_t width, std::int32_t height)
    {
        auto device = Simulation::instance().deviceWithUniqueID(uniqueID);
        // The device lock must be held while the active format changes, and it is given back below
        // whether or not a format matched.
        ASSERT_TRUE(device->lockForConfiguration());
        for (auto* format : device->formats()->objectsOfType<AVCaptureDeviceFormat>()) {
            const auto size = CMVideoFormatDescriptionGetDimensions(format->formatDescription());
            if (format->mediaType() == AVMediaTypeVideo && size.width == width && size.height == height) {
                device->setActiveFormat(format);
                break;
            }
        }
        device->unlockForConfiguration();
    }

    // The plug-in's shape: a serial queue on the high-priority global queue, the output keeping
    // the only references to delegate and queue besides the test's own.
    void addVideoOutput()
    {
        m_videoOutput = NSRef<AVCaptureVideoDataOutput>::adopt(AVCaptureVideoDataOutput::alloc()->init());
        m_videoDelegate = NSRef<RecordingVideoDelegate>::adopt(RecordingVideoDelegate::create());
        m_videoQueue = dispatch_queue_create("test.video.queue", nullptr);
        dispatch_set_target_queue(m_videoQueue, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0));
        // Set before the delegate is installed, so the delegate knows its queue from the first
        // call on; tests then expect misplacedCalls() to be zero.
        m_videoDelegate->setExpectedQueue(m_videoQueue);
        auto pixelFormat = NSNumber::numberWithUnsignedInt(kCVPixelFormatType_32BGRA);
        // Asks for BGRA, which the frame tests expect unless a fault changes the pixel format.
        m_videoOutput->setVideoSettings(NSDictionary::dictionaryWithObjectForKey(
            pixelFormat, const_cast<NSString*>(kCVPixelBufferPixelFormatTypeKey)));
        m_videoOutput->setSampleBufferDelegate(m_videoDelegate, m_videoQueue);
        ASSERT_TRUE(m_session->canAddOutput(m_videoOutput));
        m_session->addOutput(m_videoOutput);
    }

    // Uses a plain serial queue and no audio settings, so buffers come in the simulated device's
    // own format.
    void addAudioOutput()
    {
        m_audioOutput = NSRef<AVCaptureAudioDataOutput>::adopt(AVCaptureAudioDataOutput::alloc()->init());
        m_audioDelegate = NSRef<RecordingAudioDelegate>::adopt(RecordingAudioDelegate::create());
        m_audioQueue = dispatch_queue_create("test.audio.queue", nullptr);
        m_audioOutput->setSampleBufferDelegate(m_audioDelegate, m_audioQueue);
        m_session->addOutput(m_audioOutput);
    }

    // Every delegate call queued so far has run (or been skipped) once this returns.
    void drainDelegateQueues()
    {
        if (m_videoQueue) {
            dispatch_sync(m_videoQueue, [] {});
        }
        if (m_audioQueue) {
            dispatch_sync(m_audioQueue, [] {});
        }
    }

    NSRef<AVCaptureSession> m_session;
    std::unique_ptr<SessionNotifications> m_notifications;
    NSRef<AVCaptureVideoDataOutput> m_videoOutput;
    NSRef<RecordingVideoDelegate> m_videoDelegate;
    dispatch_queue_t m_videoQueue = nullptr;
    NSRef<AVCaptureAudioDataOutput> m_audioOutput;
    NSRef<RecordingAudioDelegate> m_audioDelegate;
    dispatch_queue_t m_audioQueue = nullptr;
};

TEST_F(CaptureSessionTest, LiveVideoFramesArriveDistinctAtTheActiveFormatsSizeOnTheDelegateQueue)
{
    setVideoFormat("sim-camera-0", 640, 480);
    addDevice("sim-camera-0");
    addVideoOutput();
    m_session->startRunning();
    EXPECT_TRUE(m_session->isRunning());
    // Read without polling: the start has completed and posted its notification by the time
    // startRunning returns, unless the delayed start fault is set.
    EXPECT_EQ(m_notifications->names(), std::vector<std::string>{Started});
    EXPECT_EQ(Simulation::instance().runningSessionCount(), 1);
    // Three frames give at least two neighbouring pairs for the comparisons in the loop below.
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->count() >= 3; }));
    m_session->stopRunning();
    EXPECT_FALSE(m_session->isRunning());
    EXPECT_EQ(Simulation::instance().runningSessionCount(), 0);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
    // the lists with a single entry do without them.
    EXPECT_EQ(m_notifications->names(), (std::vector<std::string>{Started, Stopped}));

    const auto frames = m_videoDelegate->frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width, 640u);
        EXPECT_EQ(frames[i].height, 480u);
        EXPECT_EQ(frames[i].pixelFormat, kCVPixelFormatType_32BGRA);
        EXPECT_FALSE(frames[i].firstRow.empty());
        if (i > 0) {
            // Comparing one row is enough, because the test picture scrolls sideways with each
            // frame and so changes its first row.
            EXPECT_NE(frames[i].firstRow, frames[i - 1].firstRow) << "frame " << i << " repeats the one before";
            EXPECT_GT(CMTimeCompare(frames[i].presentationTime, frames[i - 1].presentationTime), 0);
        }
    }
    EXPECT_EQ(m_videoDelegate->misplacedCalls(), 0);
    // The delegate queue is serial, so two calls must not overlap. Exactly 1 also shows that the
    // delegate was called at all.
    EXPECT_EQ(m_videoDelegate->maxConcurrentCalls(), 1);
}

// A host's started handler on an operation queue of its own, as the back end's session has it; it
// runs only once the test lets it, and notes how many video calls had reached the delegate by then.
class HeldStartedHandler {
public:
    HeldStartedHandler(AVCaptureSession* session, const RecordingVideoDelegate& delegate)
        : m_queue(NSRef<NSOperationQueue>::adopt(NSOperationQueue::alloc()->init()))
    {
        // Passing a queue makes the handler run as an operation there instead of on the posting
        // thread, so startRunning can return while the handler is still blocked.
        m_token = NSNotificationCenter::defaultCenter()->addObserverForName(
            AVCaptureSessionDidStartRunningNotification, session, m_queue.get(), [this, &delegate](NSNotification*) {
                m_running.open();
                m_mayFinish.wait();
                m_callsBeforeItFinished = static_cast<std::int64_t>(delegate.count());
                m_finished.open();
            });
    }
    ~HeldStartedHandler()
    {
        // The latch has to open first, because a test that ends early leaves the handler blocked
        // in m_mayFinish.wait() and the wait below would not return. Removing the observer next
        // keeps new operations from being queued, and the last wait keeps the members alive until
        // the handler has stopped using them.
        m_mayFinish.open();
        NSNotificationCenter::defaultCenter()->removeObserver(m_token);
        m_queue->waitUntilAllOperationsAreFinished();
    }
    // The registered block holds this object's address, so a copy would share the token but not
    // the handler's latches.
    HeldStartedHandler(const HeldStartedHandler&) = delete;
    HeldStartedHandler& operator=(const HeldStartedHandler&) = delete;

    bool waitUntilRunning() { return m_running.wait(); }
    // Returns after the handler has stored its count, so callsBeforeItFinished() can then read a
    // plain integer without a race.
    void finish()
    {
        m_mayFinish.open();
        m_finished.wait();
    }
    std::int64_t callsBeforeItFinished() const { return m_callsBeforeItFinished; }

private:
    NSRef<NSOperationQueue> m_queue;
    NSObject* m_token = nullptr;
    Latch m_running;
    Latch m_mayFinish;
    Latch m_finished;
    // Stays at -1 until the handler has run to its end, which keeps "never ran" apart from the
    // expected count of 0.
    std::int64_t m_callsBeforeItFinished = -1;
};

// A host takes the streams in its started handler: buffers the source hands over before that handler
// has run wait for it, in order, rather than reach a delegate nobody listens to yet.
TEST_F(CaptureSessionTest, BuffersDeliveredBeforeTheStartedHandlersRanWaitForThem)
{
    addDevice("sim-camera-0");
    addVideoOutput();
    // Created after addVideoOutput, which creates the delegate it refers to, and before the start
    // whose notification it has to catch.
    HeldStartedHandler handler(m_session, *m_videoDelegate);
    m_session->startRunning();
    ASSERT_TRUE(handler.waitUntilRunning());
    auto& simulation = Simulation::instance();
    // Two buffers handed over by the source prove that there is something to hold back; without
    // this wait the zero below could merely mean that no frame had been produced yet.
    ASSERT_TRUE(WaitFor([&] { return simulation.deliveredVideoBufferCount() >= 2; }));
    // Lets calls that were already queued run first, so the zero does not come from a delegate
    // queue that is lagging behind.
    drainDelegateQueues();
    EXPECT_EQ(m_videoDelegate->count(), 0u) << "a buffer reached the delegate before the started handler ran";
    handler.finish();
    EXPECT_EQ(handler.callsBeforeItFinished(), 0);
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->count() >= 3; }));
    m_session->stopRunning();
    const auto frames = m_videoDelegate->frames();
    // Strictly rising timestamps across the held and the later buffers show that the held ones
    // came first and that none was handed over twice.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GT(CMTimeCompare(frames[i].presentationTime, frames[i - 1].presentationTime), 0) << "frame " << i;
    }
    EXPECT_EQ(m_videoDelegate->maxConcurrentCalls(), 1);
}

// Stopped while its started handler still runs, a session makes no delegate call for the buffers it held.
TEST_F(CaptureSessionTest, BuffersHeldForTheStartedHandlersAreNotHandedOverOnceStopped)
{
    addDevice("sim-camera-0");
    addVideoOutput();
    HeldStartedHandler handler(m_session, *m_videoDelegate);
    m_session->startRunning();
    ASSERT_TRUE(handler.waitUntilRunning());
    ASSERT_TRUE(WaitFor([&] { return Simulation::instance().deliveredVideoBufferCount() >= 1; }));
    // This has to return although the handler is still blocked, so stopping must not wait for
    // started handlers.
    m_session->stopRunning();
    drainDelegateQueues();
    EXPECT_EQ(m_videoDelegate->count(), 0u);
    handler.finish();
    // Letting the handler go is the moment at which held buffers would be handed over, so the
    // count is checked again after it.
    drainDelegateQueues();
    EXPECT_EQ(m_videoDelegate->count(), 0u);
}

// Takes the count right after the stop and then flushes the queue: a call still waiting there
// would run during the flush and raise the count.
TEST_F(CaptureSessionTest, NoDelegateCallRunsOnceStopRunningHasReturned)
{
    addDevice("sim-camera-0");
    addVideoOutput();
    m_session->startRunning();
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->count() >= 1; }));
    m_session->stopRunning();
    const auto count = m_videoDelegate->count();
    drainDelegateQueues();
    EXPECT_EQ(m_videoDelegate->count(), count);
}

TEST_F(CaptureSessionTest, StopRunningWaitsForTheDelegateCallInProgress)
{
    addDevice("sim-camera-0");
    addVideoOutput();
    m_videoDelegate->holdCalls();
    m_session->startRunning();
    // Polls the calls that have begun, since a held call does not get to its end.
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->startedCalls() >= 1; }));
    std::atomic<bool> stopped{false};
    // stopRunning is expected to block until the held call ends, so it runs on its own thread and
    // leaves this one free to release the call.
    std::thread stopper([&] {
        m_session->stopRunning();
        stopped = true;
    });
    // Gives the stopper time to get into stopRunning. If it is slow to be scheduled the flag is
    // still false, so a busy machine cannot make the check fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stopped.load()) << "stopRunning returned while a delegate call was running";
    // Must come before the join, which otherwise waits for a stop that is itself waiting for the
    // held call.
    m_videoDelegate->releaseCalls();
    stopper.join();
    EXPECT_TRUE(stopped.load());
}

TEST_F(CaptureSessionTest, ANewActiveFormatTakesEffectOnTheNextBuffers)
{
    setVideoFormat("sim-camera-0", 640, 480);
    addDevice("sim-camera-0");
    addVideoOutput();
    m_session->startRunning();
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->count() >= 1; }));
    // As the plug-in does: the format and the rate are set right after startRunning.
    setVideoFormat("sim-camera-0", 1280, 720);
    // Looks at the newest frame, because frames of 640x480 recorded before the change stay in the
    // list.
    ASSERT_TRUE(WaitFor([&] {
        const auto frames = m_videoDelegate->frames();
        return !frames.empty() && frames.back().width == 1280 && frames.back().height == 720;
    }));
    m_session->stopRunning();
}

// The camera recycles frame storage: a frame a consumer still holds must keep its pixels however many
// frames follow, at the old size and after a new one.
TEST_F(CaptureSessionTest, FramesAConsumerKeepsStayIntactWhileLaterFramesAndANewSizeArrive)
{
    setVideoFormat("sim-camera-0", 640, 480);
    addDevice("sim-camera-0");
    addVideoOutput();
    m_videoDelegate->keepPixelBuffers();
    // Frames dropped as late (a slow checksum under the sanitizers) are not kept.
    const auto kept = [&](std::size_t width) {
        const auto frames = m_videoDelegate->frames();
        return std::count_if(frames.begin(), frames.end(),
                             [&](const auto& frame) { return frame.pixels && frame.width == width; });
    };
    m_session->startRunning();
    // Holding eight frames of the old size and then four of the new one forces the camera to find
    // other storage while the earlier buffers are still in use.
    ASSERT_TRUE(WaitFor([&] { return kept(640) >= 8; }));
    setVideoFormat("sim-camera-0", 1280, 720);
    ASSERT_TRUE(WaitFor([&] { return kept(1280) >= 4; }));
    m_session->stopRunning();

    const auto frames = m_videoDelegate->frames();
    std::vector<const void*> bases;
    int small = 0;
    for (const auto& frame : frames) {
        if (!frame.pixels) {
            continue;
        }
        small += frame.width == 640 ? 1 : 0;
        EXPECT_EQ(CVPixelBufferGetWidth(frame.pixels.get()), frame.width);
        EXPECT_EQ(CVPixelBufferGetHeight(frame.pixels.get()), frame.height);
        // Computes the checksum again from the held buffer and compares it with the one recorded
        // for the frame; a buffer painted again in the meantime would differ.
        EXPECT_EQ(RecordingVideoDelegate::Checksum(frame.pixels.get()), frame.checksum)
            << "a " << frame.width << "x" << frame.height << " frame changed while held";
        // The base address may be read only while the buffer is locked. Just the address is kept,
        // for the comparison after the loop.
        CVPixelBufferLockBaseAddress(frame.pixels.get(), kCVPixelBufferLock_ReadOnly);
        bases.push_back(CVPixelBufferGetBaseAddress(frame.pixels.get()));
        CVPixelBufferUnlockBaseAddress(frame.pixels.get(), kCVPixelBufferLock_ReadOnly);
    }
    EXPECT_GE(small, 8);
    // Sorting puts equal addresses next to each other, so one adjacent_find pass detects two held
    // frames that use the same storage.
    std::sort(bases.begin(), bases.end());
    EXPECT_EQ(std::adjacent_find(bases.begin(), bases.end()), bases.end()) << "two held frames share their bytes";
}

TEST_F(CaptureSessionTest, LiveAudioComesAsInterleavedPcmInTheConfiguredBufferDuration)
{
    // 6/1000 s at 48000 frames per second is 288 frames, and with two 16-bit channels a frame
    // takes 4 bytes, so each buffer holds 1152 bytes. It is set before the start so that the first
    // buffer already has this length.
    Simulation::instance().setAudioBufferDuration(CMTimeMake(6, 1000));
    addDevice("sim-microphone-0");
    addAudioOutput();
    m_session->startRunning();
    ASSERT_TRUE(WaitFor([&] { return m_audioDelegate->count() >= 4; }));
    m_session->stopRunning();
    const auto buffers = m_audioDelegate->buffers();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // 48 kHz stereo 16-bit: 288 frames of 4 bytes.
        EXPECT_EQ(buffers[i].bytes.size(), 288u * 4);
        EXPECT_EQ(buffers[i].channels, 2u);
        EXPECT_NEAR(CMTimeGetSeconds(buffers[i].duration), 0.006, 1e-9);
        if (i > 0) {
            const double gap = CMTimeGetSeconds(buffers[i].presentationTime) - CMTimeGetSeconds(buffers[i - 1].presentationTime);
            // One frame at 48 kHz lasts about 20.8 microseconds, so a tolerance of 1 microsecond
            // still catches a single missing or repeated frame.
            EXPECT_NEAR(gap, 0.006, 1e-6) << "buffers are not contiguous";
        }
    }
    // Index 1 exists because the test waited for four buffers. One byte other than zero is enough
    // to tell the tone from silence.
    const bool hasSound = std::any_of(buffers[1].bytes.begin(), buffers[1].bytes.end(), [](std::uint8_t b) { return b != 0; });
    EXPECT_TRUE(hasSound);
}

TEST_F(CaptureSessionTest, MuxedDeviceFeedsBothOutputs)
{
    addDevice("sim-muxed-0");
    addVideoOutput();
    addAudioOutput();
    m_session->startRunning();
    // One added device has to supply both outputs, so the wait needs a call on each delegate.
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->count() >= 1 && m_audioDelegate->count() >= 1; }));
    m_session->stopRunning();
    EXPECT_EQ(m_videoDelegate->frames()[0].width, 720u);
}

TEST_F(CaptureSessionTest, DestroyingARunningSessionStopsCaptureWithoutAStoppedNotification)
{
    addDevice("sim-camera-0");
    addVideoOutput();
    m_session->startRunning();
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->count() >= 1; }));
    // Gives up the fixture's reference without calling stopRunning. The output, delegate and queue
    // are still held here, so a late call would still be recorded.
    m_session = nullptr;
    const auto count = m_videoDelegate->count();
    drainDelegateQueues();
    EXPECT_EQ(m_videoDelegate->count(), count);
    EXPECT_EQ(Simulation::instance().runningSessionCount(), 0);
    EXPECT_EQ(m_notifications->names(), std::vector<std::string>{Started});
}

TEST_F(CaptureSessionTest, LateVideoBuffersGoThroughTheDropCallbackInsteadOfPilingUp)
{
    addDevice("sim-camera-0");
    addVideoOutput();
    // Relies on the output's default, under which frames that come too late are dropped.
    EXPECT_TRUE(m_videoOutput->alwaysDiscardsLateVideoFrames());
    m_videoDelegate->holdCalls();
    m_session->startRunning();
    // With the delegate held, its queue fills until the simulation starts to drop frames.
    ASSERT_TRUE(WaitFor([] { return Simulation::instance().droppedVideoBufferCount() > 0; }));
    // While the delegate is stuck, at most a bounded number of calls wait on its queue.
    m_videoDelegate->releaseCalls();
    ASSERT_TRUE(WaitFor([&] {
        const auto frames = m_videoDelegate->frames();
        return std::any_of(frames.begin(), frames.end(), [](const auto& frame) { return frame.dropped; });
    }));
    m_session->stopRunning();
    const auto frames = m_videoDelegate->frames();
    const auto firstDropped = std::find_if(frames.begin(), frames.end(), [](const auto& frame) { return frame.dropped; });
    // The index of the first dropped frame equals the number of frames delivered before it: an
    // index of 4 means that frames 0 to 3 were delivered.
    EXPECT_LE(firstDropped - frames.begin(), 4) << "late buffers were delivered instead of dropped";
}

TEST_F(CaptureSessionTest, ADelegateThatRaisesFromManyLiveCallsStillGetsTheLaterBuffers)
{
    addDevice("sim-camera-0");
    addVideoOutput();
    // With discarding off, the check further down can demand that no frame was dropped, so a
    // delegate that raises must not cause drops either.
    m_videoOutput->setAlwaysDiscardsLateVideoFrames(false);
    // More raising calls than may ever wait on the delegate queue: none may stay counted as waiting.
    constexpr int Raising = 20;
    m_videoDelegate->raiseFromNextCalls(Raising);
    m_session->startRunning();
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->raisesLeft() == 0; }));
    // If a raising call stayed counted as waiting, twenty of them would use up the limit and the
    // later frames would not arrive. EXPECT is used so that the session is still stopped and the
    // other checks still run.
    EXPECT_TRUE(WaitFor([&] { return m_videoDelegate->count() >= 10; }))
        << "after " << Raising << " raising calls the delegate got " << m_videoDelegate->count() << " buffers";
    m_session->stopRunning();
    const auto frames = m_videoDelegate->frames();
    EXPECT_TRUE(std::none_of(frames.begin(), frames.end(), [](const auto& frame) { return frame.dropped; }));
    // What the delegate raises is not reported as a runtime error of the session.
    EXPECT_EQ(m_notifications->names(), (std::vector<std::string>{Started, Stopped}));
}

TEST_F(CaptureSessionTest, ManualModeDeliversExactlyThePushedBuffersSynchronously)
{
    auto& simulation = Simulation::instance();
    simulation.setManualMode(true);
    VideoBufferSpec video;
    video.presentationTimeStamp = CMTimeMake(42, 1000);
    auto frame = MakeVideoSampleBuffer(video);
    EXPECT_FALSE(simulation.pushVideoSampleBuffer(frame)) << "no running session";

    addDevice("sim-camera-0");
    addDevice("sim-microphone-0");
    addVideoOutput();
    addAudioOutput();
    m_session->startRunning();
    ASSERT_TRUE(simulation.pushVideoSampleBuffer(frame));
    // There is no WaitFor here on purpose: the push itself has to wait for the delegate call.
    EXPECT_EQ(m_videoDelegate->count(), 1u) << "the push returned before the delegate call ran";
    // The second argument sends the same buffer through the drop callback, which the delegate
    // records as a dropped frame.
    ASSERT_TRUE(simulation.pushVideoSampleBuffer(frame, true));
    AudioBufferSpec audio;
    audio.byteCount = 64;
    ASSERT_TRUE(simulation.pushAudioSampleBuffer(MakeAudioSampleBuffer(audio)));
    EXPECT_EQ(m_audioDelegate->count(), 1u);
    m_session->stopRunning();
    EXPECT_FALSE(simulation.pushVideoSampleBuffer(frame));

    const auto frames = m_videoDelegate->frames();
    // Exactly two entries: the pushes before the start and after the stop were refused, and no
    // live frame was mixed in. It is an ASSERT because the lines below index the list.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[0].dropped);
    EXPECT_TRUE(frames[1].dropped);
    EXPECT_EQ(frames[0].presentationTime.value, 42);
    EXPECT_EQ(m_audioDelegate->buffers()[0].bytes.size(), 64u);
    EXPECT_EQ(m_videoDelegate->misplacedCalls(), 0);
}

TEST_F(CaptureSessionTest, RuntimeErrorsArePostedForRunningSessionsWithTheError)
{
    addDevice("sim-camera-0");
    addVideoOutput();
    // Without an argument the error goes to running sessions; none is running yet, so nothing may
    // be posted.
    Simulation::instance().postRuntimeError();
    EXPECT_TRUE(m_notifications->names().empty());
    m_session->startRunning();
    Simulation::instance().postRuntimeError();
    // Names the session directly, which gives the second of the two errors expected below. Neither
    // error ends the run, as Stopped follows only after stopRunning.
    Simulation::instance().postRuntimeError(m_session);
    m_session->stopRunning();
    EXPECT_EQ(m_notifications->names(), (std::vector<std::string>{Started, RuntimeError, RuntimeError, Stopped}));
    EXPECT_EQ(m_notifications->errorsWithInfo(), 2);
}

TEST_F(CaptureSessionTest, UnpluggingADeviceInUseStopsItsDeliveryWithARuntimeError)
{
    addDevice("sim-camera-0");
    addDevice("sim-microphone-0");
    addVideoOutput();
    addAudioOutput();
    m_session->startRunning();
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->count() >= 2 && m_audioDelegate->count() >= 2; }));
    ASSERT_TRUE(Simulation::instance().disconnectDevice("sim-camera-0"));
    // Read without polling, so the error must have been posted before disconnectDevice returned.
    // Stopped is absent, because it comes only with the explicit stop.
    EXPECT_EQ(m_notifications->names(), (std::vector<std::string>{Started, RuntimeError}));
    EXPECT_EQ(m_notifications->errorDescriptions(),
              std::vector<std::string>{"The device sim-camera-0 was disconnected"});
    // Calls that were already queued may still run, so they are flushed before the counts are
    // taken as the baseline.
    drainDelegateQueues();
    const auto frames = m_videoDelegate->count();
    const auto buffers = m_audioDelegate->count();
    // Gives a run that wrongly went on time to show itself; the second drain then lets calls that
    // are still queued be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drainDelegateQueues();
    EXPECT_EQ(m_videoDelegate->count(), frames) << "frames from an unplugged camera";
    // Losing the camera ends the whole run, so the microphone, although still connected, must fall
    // silent too.
    EXPECT_EQ(m_audioDelegate->count(), buffers) << "the failed run still delivers audio";

    // A device the session does not use comes and goes without touching it.
    ASSERT_TRUE(Simulation::instance().disconnectDevice("sim-muxed-0"));
    m_session->stopRunning();
    EXPECT_EQ(m_notifications->names(), (std::vector<std::string>{Started, RuntimeError, Stopped}));
}

TEST_F(CaptureSessionTest, ConfigurationIsRecordedAndTheSessionKeepsItsInputsAndOutputs)
{
    auto& simulation = Simulation::instance();
    // Clears earlier entries, since the log is compared as a whole below.
    simulation.clearConfigurationLog();
    EXPECT_EQ(m_session->sessionPreset(), AVCaptureSessionPresetHigh);
    m_session->beginConfiguration();
    ASSERT_TRUE(m_session->canSetSessionPreset(AVCaptureSessionPresetHigh));
    m_session->setSessionPreset(AVCaptureSessionPresetHigh);
    addDevice("sim-camera-0");
    addVideoOutput();
    m_session->commitConfiguration();
    // The log holds the calls that change the session, in order. The canSetSessionPreset,
    // canAddInput and canAddOutput queries made on the way leave no entry.
    EXPECT_EQ(simulation.configurationLogLines(),
              (std::vector<std::string>{"beginConfiguration", "setSessionPreset AVCaptureSessionPresetHigh",
                                        "addInput sim-camera-0", "addOutput vide", "commitConfiguration"}));
    EXPECT_EQ(m_session->inputs()->count(), 1u);
    EXPECT_EQ(m_session->outputs()->count(), 1u);
    EXPECT_FALSE(m_session->canSetSessionPreset(NSString::stringWithUTF8String("NoSuchPreset")));

    // An input or output cannot be added twice, nor an output to a second session.
    EXPECT_FALSE(m_session->canAddInput(static_cast<AVCaptureInput*>(m_session->inputs()->objectAtIndex(0))));
    auto other = NSRef<AVCaptureSession>::adopt(AVCaptureSession::alloc()->init());
    EXPECT_FALSE(other->canAddOutput(m_videoOutput));
    // Adding in spite of a refusal raises instead of being ignored, so callers have to ask
    // canAddOutput first.
    EXPECT_THROW(other->addOutput(m_videoOutput), NSException);
    EXPECT_FALSE(m_session->canAddInput(nullptr));
}

TEST_F(CaptureSessionTest, DisconnectedDevicesGiveNoInput)
{
    // Looked up before the unplugging, so that the test holds a device object that outlasts its
    // connection.
    auto device = Simulation::instance().deviceWithUniqueID("sim-camera-0");
    ASSERT_TRUE(Simulation::instance().disconnectDevice("sim-camera-0"));
    NSError* error = nullptr;
    EXPECT_FALSE(AVCaptureDeviceInput::deviceInputWithDevice(device, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), AVErrorDeviceNotConnected);
    // The error handed out through the pointer is the caller's to release.
    error->release();
    EXPECT_FALSE(device->lockForConfiguration());
}

// Each fault makes one call behave as the real platform does when things go wrong; the same
// probe shows the normal behaviour without it.
struct ControlFaultCase {
    // Becomes the end of the test's name, as in
    // Faults/ControlFaultTest.ShowsOnlyWhileSet/NilDeviceInput, so it must be unique in its suite
    // and made of letters and digits.
    const char* name;
    Fault fault;
    // True when the faulty behaviour showed.
    std::function<bool(AVCaptureSession*, AVCaptureDevice*)> probe;
};

// Catches NSException alone; an exception of another type passes through and fails the test.
bool Raises(const std::function<void()>& call)
{
    try {
        call();
    } catch (const NSException&) {
        return true;
    }
    return false;
}

class ControlFaultTest : public CaptureSessionTest, public testing::WithParamInterface<ControlFaultCase> {};

// Probes before, during and after the fault. The first run shows that the probe does not report a
// fault by itself, and the last that clearFaults restores normal behaviour.
TEST_P(ControlFaultTest, ShowsOnlyWhileSet)
{
    auto camera = Simulation::instance().deviceWithUniqueID("sim-camera-0");
    EXPECT_FALSE(GetParam().probe(m_session, camera)) << "without the fault";
    Simulation::instance().setFault(GetParam().fault, true);
    EXPECT_TRUE(Simulation::instance().hasFault(GetParam().fault));
    EXPECT_TRUE(GetParam().probe(m_session, camera)) << "with the fault";
    Simulation::instance().clearFaults();
    EXPECT_FALSE(GetParam().probe(m_session, camera)) << "after clearing";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ControlFaultTest,
    testing::Values(
        ControlFaultCase{"NilDeviceInput", Fault::NilDeviceInput,
                         [](AVCaptureSession*, AVCaptureDevice* camera) { return !AVCaptureDeviceInput::deviceInputWithDevice(camera); }},
        ControlFaultCase{"CanAddInputRefused", Fault::CanAddInputRefused,
                         [](AVCaptureSession* session, AVCaptureDevice* camera) {
                             auto input = AVCaptureDeviceInput::deviceInputWithDevice(camera);
                             // Without the fault canAddInput is true, so && skips addInput and the
                             // session stays unchanged. With it, the add must also raise.
                             return !session->canAddInput(input) && Raises([&] { session->addInput(input); });
                         }},
        ControlFaultCase{"CanAddOutputRefused", Fault::CanAddOutputRefused,
                         [](AVCaptureSession* session, AVCaptureDevice*) {
                             auto output = NSRef<AVCaptureAudioDataOutput>::adopt(AVCaptureAudioDataOutput::alloc()->init());
                             return !session->canAddOutput(output);
                         }},
        ControlFaultCase{"CanSetSessionPresetRefused", Fault::CanSetSessionPresetRefused,
                         [](AVCaptureSession* session, AVCaptureDevice*) {
                             // Short-circuits in the same way: the preset is set only after
                             // canSetSessionPreset has refused it.
                             return !session->canSetSessionPreset(AVCaptureSessionPresetHigh)
                                 && Raises([&] { session->setSessionPreset(AVCaptureSessionPresetHigh); });
                         }},
        ControlFaultCase{"LockForConfigurationRefused", Fault::LockForConfigurationRefused,
                         [](AVCaptureSession*, AVCaptureDevice* camera) {
                             NSError* error = nullptr;
                             const bool locked = camera->lockForConfiguration(&error);
                             if (locked) {
                                 // A lock that was granted must be given back, or the camera would
                                 // stay locked for the runs that follow.
                                 camera->unlockForConfiguration();
                                 return false;
                             }
                             // A refusal counts only if it also came with an error object, which
                             // is released after the check.
                             const bool reported = error != nullptr;
                             if (error) {
                                 error->release();
                             }
                             return reported;
                         }},
        ControlFaultCase{"AddInputThrows", Fault::AddInputThrows,
                         [](AVCaptureSession* session, AVCaptureDevice* camera) {
                             auto input = AVCaptureDeviceInput::deviceInputWithDevice(camera);
                             // Requires canAddInput to agree first, which sets this fault apart
                             // from CanAddInputRefused: here the add itself fails after a positive
                             // answer.
                             const bool raised = session->canAddInput(input) && Raises([&] { session->addInput(input); });
                             if (!raised) {
                                 // When nothing was raised the input really was added, so it is
                                 // taken out again and the next run starts from the same session.
                                 session->removeInput(input);
                             }
                             return raised;
                         }},
        ControlFaultCase{"SetActiveFormatThrows", Fault::SetActiveFormatThrows,
                         [](AVCaptureSession*, AVCaptureDevice* camera) {
                             camera->lockForConfiguration();
                             // Sets the format that is already active, so the camera is unchanged
                             // when the call succeeds. Raises absorbs the exception, and the
                             // unlock below is reached either way.
                             const bool raised = Raises([&] { camera->setActiveFormat(camera->activeFormat()); });
                             camera->unlockForConfiguration();
                             return raised;
                         }},
        ControlFaultCase{"SetActiveVideoMinFrameDurationThrows", Fault::SetActiveVideoMinFrameDurationThrows,
                         [](AVCaptureSession*, AVCaptureDevice* camera) {
                             camera->lockForConfiguration();
                             const bool raised =
                                 Raises([&] { camera->setActiveVideoMinFrameDuration(CMTimeMake(1, 30)); });
                             camera->unlockForConfiguration();
                             return raised;
                         }}),
    [](const testing::TestParamInfo<ControlFaultCase>& info) { return info.param.name; });

struct FrameFaultCase {
    const char* name;
    Fault fault;
    // Judges one recorded frame; the test applies it to each frame of the run.
    std::function<bool(const RecordingVideoDelegate::Frame&)> showsFault;
};

class FrameFaultTest : public CaptureSessionTest, public testing::WithParamInterface<FrameFaultCase> {};

TEST_P(FrameFaultTest, LiveFramesShowTheFault)
{
    // Set before the start, so that the first frame is already affected and the loop can demand
    // the fault of each frame.
    Simulation::instance().setFault(GetParam().fault, true);
    addDevice("sim-camera-0");
    addVideoOutput();
    m_session->startRunning();
    // Dropped frames are included in count(), otherwise this wait could not end under
    // DropVideoBuffers.
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->count() >= 2; }));
    m_session->stopRunning();
    for (const auto& frame : m_videoDelegate->frames()) {
        EXPECT_TRUE(GetParam().showsFault(frame));
    }
}

// The predicates also check what the fault must leave alone: a buffer that cannot be locked has no
// readable row but still comes through the normal callback, while a dropped one still has readable
// pixels.
INSTANTIATE_TEST_SUITE_P(
    Faults, FrameFaultTest,
    testing::Values(FrameFaultCase{"PixelBufferLockFails", Fault::PixelBufferLockFails,
                                   [](const auto& frame) { return frame.firstRow.empty() && !frame.dropped; }},
                    FrameFaultCase{"NonBGRABuffers", Fault::NonBGRABuffers,
                                   [](const auto& frame) { return frame.pixelFormat == kCVPixelFormatType_32ARGB; }},
                    FrameFaultCase{"DropVideoBuffers", Fault::DropVideoBuffers,
                                   [](const auto& frame) { return frame.dropped && !frame.firstRow.empty(); }}),
    [](const testing::TestParamInfo<FrameFaultCase>& info) { return info.param.name; });

TEST_F(CaptureSessionTest, RuntimeErrorFaultFollowsTheStart)
{
    Simulation::instance().setFault(Fault::RuntimeError, true);
    addDevice("sim-camera-0");
    addVideoOutput();
    m_session->startRunning();
    // The error follows the start and may come after startRunning has returned, so it is polled
    // for. The session must still count as running afterwards.
    ASSERT_TRUE(WaitFor([&] { return m_notifications->names().size() >= 2; }));
    EXPECT_TRUE(m_session->isRunning());
    m_session->stopRunning();
    EXPECT_EQ(m_notifications->names(), (std::vector<std::string>{Started, RuntimeError, Stopped}));
}

TEST_F(CaptureSessionTest, DelayedStartAndStopCompleteLaterWithTheirNotifications)
{
    auto& simulation = Simulation::instance();
    // An hour is far longer than the test takes, so a pending start or stop completes only when
    // completePendingTransitions is called.
    simulation.setTransitionDelay(std::chrono::hours(1));
    simulation.setFault(Fault::DelayedStart, true);
    simulation.setFault(Fault::DelayedStop, true);
    addDevice("sim-camera-0");
    addVideoOutput();

    m_session->startRunning();
    EXPECT_FALSE(m_session->isRunning());
    EXPECT_TRUE(m_notifications->names().empty());
    simulation.completePendingTransitions();
    ASSERT_TRUE(WaitFor([&] { return m_session->isRunning(); }));
    // Polled separately from isRunning, because the flag may change a moment before the
    // notification is recorded.
    ASSERT_TRUE(WaitFor([&] { return m_notifications->names().size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return m_videoDelegate->count() >= 1; }));

    m_session->stopRunning();
    // Until the pending stop completes, the session still reports itself as running and posts
    // nothing.
    EXPECT_TRUE(m_session->isRunning()) << "the stop is still pending";
    EXPECT_EQ(m_notifications->names(), std::vector<std::string>{Started});
    simulation.completePendingTransitions();
    ASSERT_TRUE(WaitFor([&] { return !m_session->isRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return m_notifications->names().size() == 2; }));
    EXPECT_EQ(m_notifications->names(), (std::vector<std::string>{Started, Stopped}));
}

TEST_F(CaptureSessionTest, StoppingBeforeADelayedStartCompletesPostsNothing)
{
    auto& simulation = Simulation::instance();
    simulation.setTransitionDelay(std::chrono::hours(1));
    simulation.setFault(Fault::DelayedStart, true);
    addDevice("sim-camera-0");
    addVideoOutput();
    m_session->startRunning();
    // Cancels the pending start. Completing the transitions afterwards must neither start the
    // session late nor post a Stopped without a Started.
    m_session->stopRunning();
    simulation.completePendingTransitions();
    drainDelegateQueues();
    EXPECT_FALSE(m_session->isRunning());
    EXPECT_TRUE(m_notifications->names().empty());
    EXPECT_EQ(m_videoDelegate->count(), 0u);
}

TEST_F(CaptureSessionTest, ADelegateReplacedOnAnOutputIsReleased)
{
    m_videoOutput = NSRef<AVCaptureVideoDataOutput>::adopt(AVCaptureVideoDataOutput::alloc()->init());
    auto delegate = NSRef<RecordingVideoDelegate>::adopt(RecordingVideoDelegate::create());
    dispatch_queue_t queue = dispatch_queue_create("test.replace", nullptr);
    m_videoOutput->setSampleBufferDelegate(delegate, queue);
    // One reference belongs to the local NSRef and one to the output, so the output retains its
    // delegate.
    EXPECT_EQ(delegate->retainCount(), 2);
    EXPECT_EQ(m_videoOutput->sampleBufferDelegate(), delegate.get());
    EXPECT_EQ(m_videoOutput->sampleBufferCallbackQueue(), queue);
    // Done after the queue comparison, since from here on the test no longer holds a reference of
    // its own to the queue.
    dispatch_release(queue);
    // Clearing both together is allowed and drops the output's reference, which brings the count
    // back to 1. A delegate without a queue is refused with an exception, as the last check shows.
    m_videoOutput->setSampleBufferDelegate(nullptr, nullptr);
    EXPECT_EQ(delegate->retainCount(), 1);
    EXPECT_THROW(m_videoOutput->setSampleBufferDelegate(delegate, nullptr), NSException);
}

} // namespace
