/*
 * Checks the device monitor on a simulated platform: the list it builds at creation, how
 * connections and disconnections change that list and reach observers, and what happens when a
 * monitor is created or destroyed meanwhile. Notifications come from the simulation or are posted
 * by hand; the monitor updates its list first and then calls its observers. If no operation queue
 * is current at creation, handlers run on the posting thread before the post returns. Otherwise
 * they run on that queue, and tests must wait for it before reading results.
 */
#include "SimulatedDevices.h"
#include "support/LogCapture.h"

#include "CaptureAVF/CaptureDevices/DeviceMonitor.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/IDeviceMonitorObserver.h>
#include <Proc/ImplNames.h>

#include <Platform/AVFoundation/AVCaptureDevice.h>
#include <Platform/Foundation/NSArray.h>
#include <Platform/Foundation/NSNotificationCenter.h>
#include <Platform/Foundation/NSObject.h>
#include <Platform/Foundation/NSOperationQueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pellix::SP;
using Koros::CaptureType;
using Koros::ICaptureDevice;
using Koros::IDeviceMonitor;
using Koros::AVF::DeviceMonitor;

// Keeps order and repeated entries, since several tests expect the same identifier twice.
std::vector<std::string> IdsOf(const std::vector<SP<ICaptureDevice>>& devices)
{
    std::vector<std::string> ids;
    for (const SP<ICaptureDevice>& device : devices) {
        ids.push_back(device->GetID());
    }
    return ids;
}

// Records every call with what the monitor's list looked like at that moment.
class RecordingObserver : public Koros::IDeviceMonitorObserver {
public:
    enum class Kind { Inserted, Removed };
    // Holds a handle to the device, so tests can still compare object identity after the monitor
    // has dropped its entry. The queue is a plain pointer meant for comparison and isn't kept
    // alive by the event.
    struct Event {
        Kind kind;
        SP<ICaptureDevice> device;
        std::vector<std::string> listed;
        NSOperationQueue* queue;
    };

    // Stores plain pointers: the monitor must be alive whenever a callback runs, and the journal,
    // which may be null, must outlive the last callback. Observers that share a journal reveal the
    // order in which they were called.
    RecordingObserver(std::string name, const IDeviceMonitor* monitor, std::vector<std::string>* journal)
        : m_name(std::move(name))
        , m_monitor(monitor)
        , m_journal(journal)
    {
    }

    // Both run on the monitor's notification queue.
    void OnDeviceInserted(const SP<ICaptureDevice>& device) override { record(Kind::Inserted, device); }
    void OnDeviceRemoved(const SP<ICaptureDevice>& device) override { record(Kind::Removed, device); }

    // Returns a copy made under the lock, so the caller can examine it while callbacks on another
    // thread add more events.
    std::vector<Event> events() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void record(Kind kind, const SP<ICaptureDevice>& device)
    {
        // The list is read before m_mutex is taken, so the observer holds no lock of its own while
        // it calls into the monitor. It also requires that the monitor can be queried from inside
        // its own callback.
        Event event{kind, device, IdsOf(m_monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO)),
                    NSOperationQueue::currentQueue()};
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        // The lock belongs to this observer alone and doesn't protect a journal shared with
        // another one, so observers sharing a journal have to be called one after the other.
        if (m_journal != nullptr) {
            m_journal->push_back(m_name + (kind == Kind::Inserted ? " inserted " : " removed ") + device->GetID());
        }
    }

    const std::string m_name;
    const IDeviceMonitor* m_monitor;
    std::vector<std::string>* m_journal;
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

class DeviceMonitorTest : public KorosTest::SimulatedDevicesTest {
protected:
    // Posts without touching the simulated device list, which lets a test repeat a notification or
    // send one that matches no change on the platform.
    static void post(NSString* name, AVCaptureDevice* device)
    {
        NSNotificationCenter::defaultCenter()->postNotificationName(name, device);
    }

    KorosTest::LogCapture m_log;
};

TEST_F(DeviceMonitorTest, ListsVideoThenMuxedThenAudioDevicesByCaptureType)
{
    // The platform holds the devices in the reverse of the expected order, so the result must come
    // from the order of the media types and not from the platform.
    simulation().setDevices({KorosTest::Microphone("mic"), KorosTest::CaptureCard("card"), KorosTest::Camera("cam")});
    const SP<IDeviceMonitor> monitor = DeviceMonitor::Create({});
    ASSERT_TRUE(monitor);
    EXPECT_EQ(IdsOf(monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO)),
              (std::vector<std::string>{"cam", "card", "mic"}));
    // The capture card carries both the audio and the video bit, so it appears in this list and in
    // the next one.
    EXPECT_EQ(IdsOf(monitor->availableDevices(CaptureType::CAPTURE_AUDIO)), (std::vector<std::string>{"card", "mic"}));
    EXPECT_EQ(IdsOf(monitor->availableDevices(CaptureType::CAPTURE_VIDEO)), (std::vector<std::string>{"cam", "card"}));
    EXPECT_TRUE(monitor->availableDevices(0).empty());
    EXPECT_EQ(monitor->GetImplName(), Pellix::Proc::ImplNames::AV_FOUNDATION);
    // Both calls hand out the same device objects.
    EXPECT_EQ(monitor->availableDevices(CaptureType::CAPTURE_VIDEO).front(),
              monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO).front());
}

TEST_F(DeviceMonitorTest, DeviceListedUnderTwoMediaTypesIsStoredTwice)
{
    // The device turns up in the video listing and again in the audio listing, and each find gets
    // its own wrapper. That gives two entries with one identifier that are different objects.
    simulation().setDevices({KorosTest::DeviceWithMediaTypes("combo", {kCMMediaType_Video, kCMMediaType_Audio})});
    const SP<IDeviceMonitor> monitor = DeviceMonitor::Create({});
    const std::vector<SP<ICaptureDevice>> devices = monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO);
    ASSERT_EQ(IdsOf(devices), (std::vector<std::string>{"combo", "combo"}));
    EXPECT_NE(devices[0], devices[1]);
}

TEST_F(DeviceMonitorTest, ObserversLearnOfConnectionsAfterTheListChanged)
{
    simulation().setDevices({KorosTest::Camera("cam")});
    const SP<IDeviceMonitor> monitor = DeviceMonitor::Create({});
    std::vector<std::string> journal;
    RecordingObserver first("first", monitor.get(), &journal);
    RecordingObserver second("second", monitor.get(), &journal);
    monitor->RegisterEventHandler(&first);
    monitor->RegisterEventHandler(&second);
    // Registration doesn't replay the devices already listed: the camera is present, but no event
    // arrives for it.
    EXPECT_TRUE(first.events().empty());

    // No queue is current in this test, so the handlers have finished when the call returns and
    // the list can be read at once.
    simulation().connectDevice(KorosTest::Microphone("mic"));
    EXPECT_EQ(IdsOf(monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO)), (std::vector<std::string>{"cam", "mic"}));
    ASSERT_TRUE(simulation().disconnectDevice("mic"));
    EXPECT_EQ(IdsOf(monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO)), (std::vector<std::string>{"cam"}));

    // Both observers hear of a change, in the order of their registration, before the next change
    // is made.
    EXPECT_EQ(journal, (std::vector<std::string>{"first inserted mic", "second inserted mic", "first removed mic",
                                                 "second removed mic"}));
    const std::vector<RecordingObserver::Event> events = first.events();
    ASSERT_EQ(events.size(), 2U);
    // Read from inside the callbacks: the microphone is already listed when its insertion is
    // announced and already gone when its removal is.
    EXPECT_EQ(events[0].listed, (std::vector<std::string>{"cam", "mic"}));
    EXPECT_EQ(events[1].listed, (std::vector<std::string>{"cam"}));
    // Inserted: the stored object itself; removed: a probe equal to it, not the same object.
    EXPECT_EQ(second.events()[0].device, events[0].device);
    EXPECT_TRUE(*events[1].device == *events[0].device);
    EXPECT_NE(events[1].device, events[0].device);
    EXPECT_EQ(events[1].device->GetSupportedCaptureType(), CaptureType::CAPTURE_AUDIO);
    // The observers are declared after the monitor and so are destroyed before it. Without this
    // step it would be left with pointers to dead objects.
    monitor->UnregisterEventHandler(&first);
    monitor->UnregisterEventHandler(&second);
}

TEST_F(DeviceMonitorTest, SameDeviceConnectedTwiceIsStoredAndRemovedOneEntryAtATime)
{
    const SP<IDeviceMonitor> monitor = DeviceMonitor::Create({});
    RecordingObserver observer("observer", monitor.get(), nullptr);
    monitor->RegisterEventHandler(&observer);
    // Connecting posts the first notification, and the post below repeats it for the same device.
    // The monitor doesn't look for an existing entry, so the camera is stored twice.
    const NSRef<AVCaptureDevice> camera = simulation().connectDevice(KorosTest::Camera("cam"));
    post(AVCaptureDeviceWasConnectedNotification, camera.get());
    EXPECT_EQ(IdsOf(monitor->availableDevices(CaptureType::CAPTURE_VIDEO)), (std::vector<std::string>{"cam", "cam"}));

    // One disconnection removes one equal entry, not all of them. Two insertions and this removal
    // make the three events checked below.
    post(AVCaptureDeviceWasDisconnectedNotification, camera.get());
    const std::vector<SP<ICaptureDevice>> remaining = monitor->availableDevices(CaptureType::CAPTURE_VIDEO);
    ASSERT_EQ(remaining.size(), 1U);
    std::vector<RecordingObserver::Event> events = observer.events();
    ASSERT_EQ(events.size(), 3U);
    // The first stored entry goes; the second one stays.
    EXPECT_EQ(remaining.front(), events[1].device);
    EXPECT_EQ(events[2].kind, RecordingObserver::Kind::Removed);

    // Removes the second entry and brings the fourth event. The disconnection after it finds an
    // empty list and is announced to nobody, so the count stays at four.
    post(AVCaptureDeviceWasDisconnectedNotification, camera.get());
    EXPECT_TRUE(monitor->availableDevices(CaptureType::CAPTURE_VIDEO).empty());
    post(AVCaptureDeviceWasDisconnectedNotification, camera.get());
    events = observer.events();
    ASSERT_EQ(events.size(), 4U);
    EXPECT_EQ(events[3].kind, RecordingObserver::Kind::Removed);
    monitor->UnregisterEventHandler(&observer);
}

TEST_F(DeviceMonitorTest, RemovalOfAnUnlistedDeviceChangesNothing)
{
    simulation().setDevices({KorosTest::Camera("cam")});
    const SP<IDeviceMonitor> monitor = DeviceMonitor::Create({});
    RecordingObserver observer("observer", monitor.get(), nullptr);
    monitor->RegisterEventHandler(&observer);
    // Present on the platform, but the monitor never heard of it.
    simulation().setDevices({KorosTest::Camera("cam"), KorosTest::Camera("other")});
    const NSRef<AVCaptureDevice> other = simulation().deviceWithUniqueID("other");
    ASSERT_TRUE(other);

    // The device could be wrapped without trouble, but no stored entry equals it. An observer must
    // hear of a removal only when an entry was really removed.
    post(AVCaptureDeviceWasDisconnectedNotification, other.get());
    EXPECT_EQ(IdsOf(monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO)), (std::vector<std::string>{"cam"}));
    EXPECT_TRUE(observer.events().empty());
    monitor->UnregisterEventHandler(&observer);
}

TEST_F(DeviceMonitorTest, UnsupportedDevicesAreSkippedWithAWarningOnly)
{
    const SP<IDeviceMonitor> monitor = DeviceMonitor::Create({});
    RecordingObserver observer("observer", monitor.get(), nullptr);
    monitor->RegisterEventHandler(&observer);
    // The first of two refusals: a real device without a usable media type. The second is a
    // notification whose object is a string and not a device at all. Both end in the same warning,
    // hence the count of two, and neither reaches the list or the observer.
    simulation().connectDevice(KorosTest::DeviceWithMediaTypes("sensor", {FourCC("meta")}));
    const NSRef<NSString> notADevice = NSString::stringWithUTF8String("sensor");
    NSNotificationCenter::defaultCenter()->postNotificationName(AVCaptureDeviceWasConnectedNotification, notADevice.get());

    EXPECT_TRUE(monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO).empty());
    EXPECT_TRUE(observer.events().empty());
    EXPECT_EQ(m_log.count(google::GLOG_WARNING, "AVF device with unsupported media type"), 2U);
    monitor->UnregisterEventHandler(&observer);
}

TEST_F(DeviceMonitorTest, DeviceThatLostItsMediaTypesStaysListedWhenDisconnected)
{
    simulation().setDevices({KorosTest::Camera("cam")});
    const SP<IDeviceMonitor> monitor = DeviceMonitor::Create({});
    RecordingObserver observer("observer", monitor.get(), nullptr);
    monitor->RegisterEventHandler(&observer);
    // Without media types the device can no longer be wrapped, so on disconnection there is no
    // probe to compare with the stored entries. The old entry therefore stays, nobody is told, and
    // a single warning is logged.
    ASSERT_TRUE(simulation().setDeviceMediaTypes("cam", {}));
    ASSERT_TRUE(simulation().disconnectDevice("cam"));

    EXPECT_EQ(IdsOf(monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO)), (std::vector<std::string>{"cam"}));
    EXPECT_TRUE(observer.events().empty());
    EXPECT_EQ(m_log.lines(), (std::vector<KorosTest::LogLine>{
                                 {google::GLOG_WARNING, "AVF device with unsupported media type"}}));
    monitor->UnregisterEventHandler(&observer);
}

TEST_F(DeviceMonitorTest, NoHandlerRunsAfterDestruction)
{
    SP<IDeviceMonitor> monitor = DeviceMonitor::Create({});
    // Reads the monitor in its callbacks, so a late handler would also be a use after free.
    RecordingObserver observer("observer", monitor.get(), nullptr);
    monitor->RegisterEventHandler(&observer);
    // Drops the last handle while the observer is still registered, so destroying the monitor must
    // by itself end the delivery of notifications.
    monitor.reset();

    const NSRef<AVCaptureDevice> camera = simulation().connectDevice(KorosTest::Camera("cam"));
    ASSERT_TRUE(simulation().disconnectDevice("cam"));
    // `camera` still holds a reference after the disconnection, so the object can be posted once
    // more.
    post(AVCaptureDeviceWasConnectedNotification, camera.get());
    EXPECT_TRUE(observer.events().empty());
}

// Posts from another thread while monitors come and go: a handler that ran on a destroyed monitor
// would trip the sanitizers or the flag below.
TEST_F(DeviceMonitorTest, DestructionWaitsOutHandlersPostedFromAnotherThread)
{
    class AliveCheck : public Koros::IDeviceMonitorObserver {
    public:
        // Runs on the posting thread.
        void OnDeviceInserted(const SP<ICaptureDevice>&) override { check(); }
        void OnDeviceRemoved(const SP<ICaptureDevice>&) override { check(); }
        // Written by the test thread and read by the posting thread, which is why the flag and the
        // counters are atomic.
        std::atomic<bool> monitorAlive{false};
        std::atomic<int> calls{0};
        std::atomic<int> callsAfterDestruction{0};

    private:
        void check()
        {
            ++calls;
            if (!monitorAlive) {
                ++callsAfterDestruction;
            }
        }
    };

    const NSRef<AVCaptureDevice> camera = simulation().connectDevice(KorosTest::Camera("cam"));
    AliveCheck observer;
    std::atomic<bool> stop{false};
    // No queue is involved, so handlers run on this thread while the test thread creates and
    // destroys monitors. Connections and disconnections are posted in pairs, so an entry added by
    // one is taken out again by the other and the list doesn't keep growing.
    std::thread poster([&] {
        while (!stop) {
            post(AVCaptureDeviceWasConnectedNotification, camera.get());
            post(AVCaptureDeviceWasDisconnectedNotification, camera.get());
        }
    });
    // Whether a handler is running at the moment of destruction is a matter of timing, so many
    // rounds are needed to hit different interleavings.
    for (int round = 0; round < 200; ++round) {
        // Must be set before the observer is registered, because a handler may call it immediately
        // afterwards.
        observer.monitorAlive = true;
        SP<IDeviceMonitor> monitor = DeviceMonitor::Create({});
        monitor->RegisterEventHandler(&observer);
        (void)monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO);
        // The observer isn't unregistered first. The reset has to wait for a handler that is
        // already running on the other thread, or that handler would find the flag cleared and be
        // counted.
        monitor.reset();
        // Any call from here on comes from a handler that outlived its monitor.
        observer.monitorAlive = false;
    }
    // The posting thread uses these locals by reference, so it has to be stopped and joined before
    // they are destroyed. The counter is final only after the join.
    stop = true;
    poster.join();
    EXPECT_EQ(observer.callsAfterDestruction, 0);
}

// A device change that lands in the middle of the monitor's first enumeration, before one of its three
// listings (video, muxed, audio) reads the platform's devices. The change is made on the test thread while
// the monitor is created on another one: without a queue its handlers then run on the test thread while
// the constructor waits; with one they are queued behind the constructor.
struct EnumerationRaceCase {
    // The number of listings that finish before the pause: 0 stops before video, 1 before muxed
    // and 2 before audio.
    int listingsBefore;
    // The order of the enumerators matters, because PrintTo uses their values as indexes into its
    // table of texts.
    enum class Change { ConnectCamera, ConnectMicrophone, DisconnectCamera } change;
    bool onAQueue;
    // The expected identifiers in list order, so this also fixes where a late device ends up.
    std::vector<std::string> listed;

    // GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in
    // its output, in place of a dump of bytes.
    friend void PrintTo(const EnumerationRaceCase& race, std::ostream* out)
    {
        static const char* const changes[] = {"camera connected", "microphone connected", "camera disconnected"};
        *out << changes[static_cast<int>(race.change)] << " after " << race.listingsBefore << " listings, "
             << (race.onAQueue ? "on a queue" : "without a queue");
    }
};

class EnumerationRaceTest : public DeviceMonitorTest, public testing::WithParamInterface<EnumerationRaceCase> {
protected:
    // Allows one operation at a time, so a handler queued while the monitor is being created can't
    // start until the creating operation has ended.
    EnumerationRaceTest() { m_queue.get()->setMaxConcurrentOperationCount(1); }

    // Creates the monitor, with an observer registered at once, on a thread without a queue or on
    // m_queue, and makes `change` while its enumeration waits before the listing after `listingsBefore`.
    void createDuring(int listingsBefore, bool onAQueue, const std::function<void()>& change)
    {
        // Writes the fixture's members on the creating thread. The test thread reads them only
        // after the join or the wait for the queue below, so they need no lock.
        auto create = [this] {
            m_monitor = DeviceMonitor::Create({});
            m_observer.emplace("observer", m_monitor.get(), nullptr);
            m_monitor->RegisterEventHandler(&*m_observer);
        };
        // Has to be arranged before the creating thread starts, or the enumeration could run past
        // the intended point.
        simulation().pauseDeviceListing(listingsBefore);
        std::thread creator;
        if (onAQueue) {
            m_queue.get()->addOperationWithBlock(create);
        } else {
            creator = std::thread(create);
        }
        // The result is kept and asserted at the end. Leaving here with a thread still joinable
        // would terminate the process, and the listing would not be resumed.
        const bool paused = simulation().waitForPausedDeviceListing(std::chrono::seconds(10));
        change();
        simulation().resumeDeviceListing();
        if (creator.joinable()) {
            creator.join();
        }
        // Also covers handlers that were queued behind the constructor, so the caller sees their
        // effects. Without a queue there is nothing to wait for.
        m_queue.get()->waitUntilAllOperationsAreFinished();
        ASSERT_TRUE(paused);
        ASSERT_TRUE(m_monitor);
    }

    void TearDown() override
    {
        // The monitor is told to forget the observer and is then released before the observer,
        // which it knows by plain pointer. Both are gone before the simulation is taken down.
        if (m_monitor) {
            m_monitor->UnregisterEventHandler(&*m_observer);
        }
        m_monitor.reset();
        m_observer.reset();
        DeviceMonitorTest::TearDown();
    }

    // alloc and init already give an owned reference, so adopt takes that one over without adding
    // another.
    const NSRef<NSOperationQueue> m_queue = NSRef<NSOperationQueue>::adopt(NSOperationQueue::alloc()->init());
    SP<IDeviceMonitor> m_monitor;
    // Optional because the observer needs the monitor's pointer and can be built only once the
    // monitor exists.
    std::optional<RecordingObserver> m_observer;
};

// Works on its own copy. It serves comparisons where order has no meaning, while repeated
// identifiers remain and still cause a mismatch.
std::vector<std::string> Sorted(std::vector<std::string> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Asks the platform directly, bypassing the monitor, and so gives an independent list to compare
// with.
std::vector<std::string> PlatformIds()
{
    std::vector<std::string> ids;
    const NSRef<NSArray> devices = AVCaptureDevice::devices();
    for (AVCaptureDevice* device : devices->objectsOfType<AVCaptureDevice>()) {
        ids.push_back(device->uniqueID()->stdString());
    }
    return ids;
}

// The list the new monitor hands out is the platform's, each device once, and the change it saw during
// its enumeration is announced to nobody: observers only learn of changes made after they could
// register.
TEST_P(EnumerationRaceTest, ChangeDuringTheFirstEnumerationIsListedOnceAndNotAnnounced)
{
    using Change = EnumerationRaceCase::Change;
    const EnumerationRaceCase& param = GetParam();
    simulation().setDevices({KorosTest::Camera("cam")});
    // The change is made on the test thread while the enumeration is paused on the creating one.
    createDuring(param.listingsBefore, param.onAQueue, [&] {
        switch (param.change) {
        case Change::ConnectCamera:
            simulation().connectDevice(KorosTest::Camera("late"));
            break;
        case Change::ConnectMicrophone:
            simulation().connectDevice(KorosTest::Microphone("mic"));
            break;
        case Change::DisconnectCamera:
            ASSERT_TRUE(simulation().disconnectDevice("cam"));
            break;
        }
    });

    const std::vector<std::string> listed = IdsOf(m_monitor->availableDevices(CaptureType::CAPTURE_AUDIO_VIDEO));
    EXPECT_EQ(listed, param.listed);
    // The monitor groups its list by media type and the platform doesn't have to, so both sides
    // are sorted first. A device listed twice by the monitor would still fail here.
    EXPECT_EQ(Sorted(listed), Sorted(PlatformIds()));
    EXPECT_TRUE(m_observer->events().empty());
}

using Change = EnumerationRaceCase::Change;
// The positions cover both ways a change can be missed or doubled. A camera connected at 0 is seen
// by the video listing and by the notification, yet must be listed once; at 1 the video listing is
// over and only the notification brings it. The microphone at 2 is again seen twice. A camera
// disconnected at 0 is never found, while at 1 it was already found and must be taken out. The
// five cases run without a queue and then with one.
INSTANTIATE_TEST_SUITE_P(
    DeviceMonitor, EnumerationRaceTest,
    testing::Values(EnumerationRaceCase{0, Change::ConnectCamera, false, {"cam", "late"}},
                    EnumerationRaceCase{1, Change::ConnectCamera, false, {"cam", "late"}},
                    EnumerationRaceCase{2, Change::ConnectMicrophone, false, {"cam", "mic"}},
                    EnumerationRaceCase{0, Change::DisconnectCamera, false, {}},
                    EnumerationRaceCase{1, Change::DisconnectCamera, false, {}},
                    EnumerationRaceCase{0, Change::ConnectCamera, true, {"cam", "late"}},
                    EnumerationRaceCase{1, Change::ConnectCamera, true, {"cam", "late"}},
                    EnumerationRaceCase{2, Change::ConnectMicrophone, true, {"cam", "mic"}},
                    EnumerationRaceCase{0, Change::DisconnectCamera, true, {}},
                    EnumerationRaceCase{1, Change::DisconnectCamera, true, {}}));

// Reconciling stops with the enumeration: the same connection posted again afterwards is stored and
// announced again, as any repeated connection is.
TEST_F(EnumerationRaceTest, ConnectionsAfterTheEnumerationAreNotReconciled)
{
    // Filled in by the change below, so that the same platform object can be posted again later.
    // The fixture is parameterized, but TEST_F works with it as long as GetParam isn't called.
    NSRef<AVCaptureDevice> camera;
    // The camera arrives before the first listing, so both the enumeration and the notification
    // report it, and the monitor must merge them into one entry.
    createDuring(0, false, [&] { camera = simulation().connectDevice(KorosTest::Camera("cam")); });
    ASSERT_EQ(IdsOf(m_monitor->availableDevices(CaptureType::CAPTURE_VIDEO)), (std::vector<std::string>{"cam"}));

    post(AVCaptureDeviceWasConnectedNotification, camera.get());
    EXPECT_EQ(IdsOf(m_monitor->availableDevices(CaptureType::CAPTURE_VIDEO)),
              (std::vector<std::string>{"cam", "cam"}));
    const std::vector<RecordingObserver::Event> events = m_observer->events();
    // One event, not two: the connection during the enumeration stayed silent and only the
    // repeated one was announced.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, RecordingObserver::Kind::Inserted);
}

// Drops the last handle to the monitor from its callback, as a host that tears its monitor down when a
// device goes away does, and counts the platform objects that went with the drop.
class LastHandleDropper : public Koros::IDeviceMonitorObserver {
public:
    // Takes the handle by value and moves it in, so it adds exactly one reference beside the one
    // the caller keeps.
    explicit LastHandleDropper(SP<IDeviceMonitor> monitor)
        : m_monitor(std::move(monitor))
    {
    }

    // Both run on the monitor's notification queue.
    void OnDeviceInserted(const SP<ICaptureDevice>&) override { drop(); }
    void OnDeviceRemoved(const SP<ICaptureDevice>&) override { drop(); }

    // Stays empty until a callback has run, which separates an observer that was never called from
    // a drop that released nothing.
    std::optional<std::int64_t> releasedInside() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_releasedInside;
    }

private:
    void drop()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // If the reset destroyed the monitor, the platform references in its list would go with it
        // and the count would fall. A difference of 0 means that something else still keeps the
        // monitor alive.
        const std::int64_t before = NSObject::liveObjectCount();
        m_monitor.reset();
        m_releasedInside = before - NSObject::liveObjectCount();
    }

    mutable std::mutex m_mutex;
    SP<IDeviceMonitor> m_monitor;
    std::optional<std::int64_t> m_releasedInside;
};

struct LastHandleCase {
    bool onAQueue;
    bool disconnection;

    friend void PrintTo(const LastHandleCase& drop, std::ostream* out)
    {
        *out << (drop.disconnection ? "disconnection" : "connection") << ", "
             << (drop.onAQueue ? "on a queue" : "without a queue");
    }
};

class LastHandleDroppedInACallbackTest : public DeviceMonitorTest,
                                         public testing::WithParamInterface<LastHandleCase> {};

// The observer registered after the dropper still reads the list through its plain pointer, as it may
// while the monitor calls it: the monitor lives until the handler that made the call has returned.
TEST_P(LastHandleDroppedInACallbackTest, MonitorLivesUntilTheHandlerReturns)
{
    const LastHandleCase& param = GetParam();
    const NSRef<NSOperationQueue> queue = NSRef<NSOperationQueue>::adopt(NSOperationQueue::alloc()->init());
    queue->setMaxConcurrentOperationCount(1);
    // Taken after the queue is made but before the first device and the monitor, so the end of the
    // test can check that both are gone.
    const std::int64_t withoutDevices = NSObject::liveObjectCount();
    simulation().setDevices({KorosTest::Camera("cam")});
    std::optional<LastHandleDropper> dropper;
    std::optional<RecordingObserver> reader;
    // The local handle ends with this lambda, which leaves the dropper holding the last one. The
    // reader gets a plain pointer and keeps nothing alive.
    auto create = [&] {
        SP<IDeviceMonitor> monitor = DeviceMonitor::Create({});
        reader.emplace("reader", monitor.get(), nullptr);
        dropper.emplace(monitor);
        // The dropper is registered first and so is called first. The reader then queries the
        // monitor after its last outside handle is gone, which is the situation under test.
        monitor->RegisterEventHandler(&*dropper);
        monitor->RegisterEventHandler(&*reader);
    };
    // Creating the monitor inside an operation ties its handlers to that queue. The wait makes
    // sure both observers are registered before the device change.
    if (param.onAQueue) {
        queue->addOperationWithBlock(create);
        queue->waitUntilAllOperationsAreFinished();
    } else {
        create();
    }

    if (param.disconnection) {
        ASSERT_TRUE(simulation().disconnectDevice("cam"));
    } else {
        simulation().connectDevice(KorosTest::Microphone("mic"));
    }
    // With a queue the handler runs later and has to be waited for. Without one it has already run
    // and this returns at once.
    queue->waitUntilAllOperationsAreFinished();

    // Checked before the value is read, since an empty optional would mean that the dropper was
    // never called.
    ASSERT_TRUE(dropper->releasedInside());
    EXPECT_EQ(*dropper->releasedInside(), 0) << "the monitor was destroyed inside its own handler";
    ASSERT_EQ(reader->events().size(), 1U);
    // Read after the drop: the camera was the sole device, so a disconnection leaves an empty
    // list, while a connection adds the microphone behind it.
    EXPECT_EQ(reader->events()[0].listed, param.disconnection ? std::vector<std::string>{}
                                                              : (std::vector<std::string>{"cam", "mic"}));
    // The recorded event holds a device handle, and the simulation holds its devices. Both have to
    // let go before the count can return to its starting value, so what remains above it would
    // belong to the monitor.
    reader.reset();
    simulation().setDevices({});
    EXPECT_EQ(NSObject::liveObjectCount(), withoutDevices) << "the monitor is gone once its handler returned";
}

INSTANTIATE_TEST_SUITE_P(DeviceMonitor, LastHandleDroppedInACallbackTest,
                         testing::Values(LastHandleCase{false, false}, LastHandleCase{false, true},
                                         LastHandleCase{true, false}, LastHandleCase{true, true}));

TEST_F(DeviceMonitorTest, HandlersRunOnTheQueueCurrentAtCreation)
{
    const NSRef<NSOperationQueue> queue = NSRef<NSOperationQueue>::adopt(NSOperationQueue::alloc()->init());
    queue->setMaxConcurrentOperationCount(1);
    SP<IDeviceMonitor> monitor;
    std::optional<RecordingObserver> observer;
    // The queue is current while its operation runs, and the monitor adopts the queue that is
    // current when it is created.
    queue->addOperationWithBlock([&] {
        monitor = DeviceMonitor::Create({});
        observer.emplace("observer", monitor.get(), nullptr);
        monitor->RegisterEventHandler(&*observer);
    });
    queue->waitUntilAllOperationsAreFinished();

    simulation().connectDevice(KorosTest::Camera("cam"));
    // The connection is handled on the queue after the call returns, so waiting after each change
    // keeps the two events apart and finishes them before they are read.
    queue->waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(simulation().disconnectDevice("cam"));
    queue->waitUntilAllOperationsAreFinished();

    const std::vector<RecordingObserver::Event> events = observer->events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].queue, queue.get());
    EXPECT_EQ(events[1].queue, queue.get());
    // Releases the monitor on its own queue, which runs one operation at a time, so no handler can
    // be running beside the destruction. The observer is destroyed later, so it needn't be
    // unregistered.
    queue->addOperationWithBlock([&] { monitor.reset(); });
    queue->waitUntilAllOperationsAreFinished();
}

} // namespace
