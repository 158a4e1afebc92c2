#include "support/CaptureHost.h"
#include "support/Figures.h"
#include "support/StressScale.h"
#include "support/WaitFor.h"
#include "support/Watchdog.h"

#include <Interfaces/CaptureType.h>
#include <Interfaces/IDeviceMonitorObserver.h>

#include <Platform/AVFoundation/AVCaptureDevice.h>
#include <Platform/Foundation/NSArray.h>
#include <Platform/Foundation/NSObject.h>
#include <Platform/Foundation/NSOperationQueue.h>
#include <Platform/Foundation/NSRef.h>
#include <Platform/Foundation/NSString.h>
#include <Platform/Simulated/Simulation.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace KorosStress {
namespace {

using KorosPlatform::DeviceSpec;
using KorosPlatform::Simulation;
using Pellix::SP;

constexpr int DEVICE_COUNT = 20;
constexpr int POSTER_COUNT = 4;
constexpr int CHURNER_COUNT = 2;

std::string StormID(int index)
{
    return "storm-" + std::to_string(index);
}

// Cameras, microphones and capture cards in turn, each with its own identifier.
DeviceSpec StormDevice(int index)
{
    DeviceSpec device;
    switch (index % 3) {
    case 0:
        device = DeviceSpec::camera(index);
        break;
    case 1:
        device = DeviceSpec::microphone(index);
        break;
    default:
        device = DeviceSpec::muxed(index);
        break;
    }
    device.uniqueID = StormID(index);
    return device;
}

// What one observer saw, per device identifier, while it was registered. Notifications come one at a
// time on the monitor's queue, so they form one unbroken stretch of the monitor's history, in which
// insertions and removals of one device alternate; a witness that knows the whole history (seeded with
// the devices present when it registered) also never sees a removal first. Called on the monitor's
// queue; read there, or once the queue has passed a barrier.
class DeviceEventWitness : public Koros::IDeviceMonitorObserver {
public:
    void OnDeviceInserted(const SP<Koros::ICaptureDevice>& device) override { note(device->GetID(), +1); }
    void OnDeviceRemoved(const SP<Koros::ICaptureDevice>& device) override { note(device->GetID(), -1); }

    // Registers nothing: the devices present before the witness registers, on the monitor's queue.
    void seed(const std::vector<SP<Koros::ICaptureDevice>>& devices)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_knowsHistory = true;
        for (const auto& device : devices) {
            ++m_present[device->GetID()];
            m_lastChange[device->GetID()] = +1;
        }
    }

    // Devices present by what the witness saw, with how often each is listed.
    std::map<std::string, int> present() const
    {
        std::map<std::string, int> devices;
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, count] : m_present) {
            if (count != 0) {
                devices[id] = count;
            }
        }
        return devices;
    }

    void monitorDestroyed()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_monitorDestroyed = true;
    }

    std::int64_t insertions() const { return read(m_insertions); }
    std::int64_t removals() const { return read(m_removals); }
    std::int64_t violations() const { return read(m_violations); }
    std::int64_t late() const { return read(m_late); }

private:
    void note(const std::string& id, int change)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++(change > 0 ? m_insertions : m_removals);
        if (m_monitorDestroyed) {
            ++m_late;
        }
        std::optional<int>& last = m_lastChange[id];
        if (last ? *last == change : m_knowsHistory && change < 0) {
            ++m_violations;
        }
        last = change;
        m_present[id] += change;
    }

    std::int64_t read(const std::int64_t& value) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return value;
    }

    mutable std::mutex m_mutex;
    bool m_knowsHistory = false;
    std::map<std::string, int> m_present;
    std::map<std::string, std::optional<int>> m_lastChange;
    std::int64_t m_insertions = 0;
    std::int64_t m_removals = 0;
    std::int64_t m_violations = 0;
    std::int64_t m_late = 0;
    bool m_monitorDestroyed = false;
};

std::map<std::string, int> IdentifiersOf(const std::vector<SP<Koros::ICaptureDevice>>& devices)
{
    std::map<std::string, int> ids;
    for (const auto& device : devices) {
        ++ids[device->GetID()];
    }
    return ids;
}

std::map<std::string, int> PlatformIdentifiers()
{
    std::map<std::string, int> ids;
    const NSRef<NSArray> devices = AVCaptureDevice::devices();
    for (AVCaptureDevice* device : devices->objectsOfType<AVCaptureDevice>()) {
        ++ids[device->uniqueID()->stdString()];
    }
    return ids;
}

// Runs `work` on the queue and waits until it ran: every operation queued before it has run too.
void RunOnQueue(NSOperationQueue* queue, const std::function<void()>& work)
{
    std::promise<void> done;
    queue->addOperationWithBlock([&work, &done] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

// Threads that connect and disconnect the storm devices. Each device belongs to one thread, so its
// connections and disconnections are posted, and (without a queue) handled, in order.
class DevicePosters {
public:
    // `toggles` in all, or until stop; `mayPost`, when given, holds a thread back while it says no.
    explicit DevicePosters(int toggles, std::function<bool()> mayPost = std::function<bool()>())
        : m_mayPost(std::move(mayPost))
    {
        for (int poster = 0; poster < POSTER_COUNT; ++poster) {
            m_threads.emplace_back([this, poster, toggles] { post(poster, toggles); });
        }
    }

    ~DevicePosters() { join(); }

    DevicePosters(const DevicePosters&) = delete;
    DevicePosters& operator=(const DevicePosters&) = delete;

    void stop() { m_stopping = true; }

    void join()
    {
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    std::int64_t connections() const { return m_connections; }
    std::int64_t disconnections() const { return m_disconnections; }
    std::int64_t failures() const { return m_failures; }

private:
    // Runs on poster thread `poster`.
    void post(int poster, int toggles)
    {
        Simulation& simulation = Simulation::instance();
        std::mt19937 random(1000 + static_cast<std::uint32_t>(poster));
        std::vector<int> owned;
        for (int index = poster; index < DEVICE_COUNT; index += POSTER_COUNT) {
            owned.push_back(index);
        }
        std::vector<bool> connected(owned.size(), false);
        for (int toggle = poster; toggle < toggles && !m_stopping; toggle += POSTER_COUNT) {
            while (m_mayPost && !m_mayPost() && !m_stopping) {
                std::this_thread::yield();
            }
            const std::size_t pick = random() % owned.size();
            const int index = owned[pick];
            if (connected[pick]) {
                if (!simulation.disconnectDevice(StormID(index))) {
                    ++m_failures;
                }
                ++m_disconnections;
            } else {
                simulation.connectDevice(StormDevice(index));
                ++m_connections;
            }
            connected[pick] = !connected[pick];
        }
    }

    const std::function<bool()> m_mayPost;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::int64_t> m_connections{0};
    std::atomic<std::int64_t> m_disconnections{0};
    std::atomic<std::int64_t> m_failures{0};
    std::vector<std::thread> m_threads;
};

TEST(HotPlugStormTest, EveryConnectionAndDisconnectionIsAnnouncedOnceAndTheListEndsRight)
{
    const int toggles = PerBuild(20000, 20000, 20000);
    Watchdog watchdog("hot-plug-storm", std::chrono::seconds(55));
    Simulation& simulation = Simulation::instance();
    simulation.reset();
    simulation.setDevices({DeviceSpec::camera(0)});
    const std::int64_t platformBaseline = NSObject::liveObjectCount();

    CaptureHost host;
    // The monitor's notification queue: a serial operation queue on which the monitor is created.
    const NSRef<NSOperationQueue> queue = NSRef<NSOperationQueue>::adopt(NSOperationQueue::alloc()->init());
    queue->setMaxConcurrentOperationCount(1);
    SP<Koros::IDeviceMonitor> monitor;
    RunOnQueue(queue.get(), [&] { monitor = host.createMonitor(); });
    ASSERT_TRUE(monitor);

    DeviceEventWitness witness;
    RunOnQueue(queue.get(), [&] {
        witness.seed(monitor->availableDevices(Koros::CaptureType::CAPTURE_AUDIO_VIDEO));
        monitor->RegisterEventHandler(&witness);
    });

    std::atomic<bool> storming{true};
    watchdog.step("storm");
    // A short backlog keeps observer changes and reads between the notifications.
    DevicePosters posters(toggles, [&queue] { return queue->operationCount() <= 32; });

    // Observers come and go on other threads; each is deleted only after the queue passed a barrier, so
    // a notification that still reached it after its unregistration would show up under the sanitizers.
    std::atomic<std::int64_t> registrations{0};
    std::atomic<std::int64_t> transientEvents{0};
    std::atomic<std::int64_t> transientViolations{0};
    std::vector<std::thread> churners;
    for (int churner = 0; churner < CHURNER_COUNT; ++churner) {
        churners.emplace_back([&, churner] {
            std::mt19937 random(2000 + static_cast<std::uint32_t>(churner));
            while (storming) {
                auto observer = std::make_unique<DeviceEventWitness>();
                monitor->RegisterEventHandler(observer.get());
                ++registrations;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
                monitor->UnregisterEventHandler(observer.get());
                RunOnQueue(queue.get(), [] {});
                transientEvents += observer->insertions() + observer->removals();
                transientViolations += observer->violations();
            }
        });
    }

    // The host reads the list on the monitor's queue, between two notifications: it must be exactly what
    // the notifications so far said.
    std::atomic<std::int64_t> reads{0};
    std::atomic<std::int64_t> mismatches{0};
    std::thread reader([&] {
        while (storming) {
            RunOnQueue(queue.get(), [&] {
                const auto listed = IdentifiersOf(monitor->availableDevices(Koros::CaptureType::CAPTURE_AUDIO_VIDEO));
                if (listed != witness.present()) {
                    ++mismatches;
                }
                ++reads;
            });
        }
    });

    posters.join();
    // Observers and reads go on until the queue has announced the whole storm.
    const std::int64_t connected = posters.connections();
    const std::int64_t disconnected = posters.disconnections();
    EXPECT_TRUE(WaitFor([&] { return witness.insertions() + witness.removals() >= connected + disconnected; }, std::chrono::seconds(40)));
    storming = false;
    for (std::thread& churner : churners) {
        churner.join();
    }
    reader.join();
    watchdog.step("drain");
    queue->waitUntilAllOperationsAreFinished();

    std::map<std::string, int> listed;
    RunOnQueue(queue.get(), [&] { listed = IdentifiersOf(monitor->availableDevices(Koros::CaptureType::CAPTURE_AUDIO_VIDEO)); });
    const std::map<std::string, int> platform = PlatformIdentifiers();

    // Once the monitor is gone no handler runs: a device coming or going reaches nobody.
    watchdog.step("after the monitor");
    RunOnQueue(queue.get(), [&] { monitor.reset(); });
    witness.monitorDestroyed();
    simulation.connectDevice(StormDevice(DEVICE_COUNT));
    simulation.disconnectDevice(StormID(DEVICE_COUNT));
    queue->waitUntilAllOperationsAreFinished();

    Figures("hot-plug-storm")
        .add("devices", static_cast<std::int64_t>(DEVICE_COUNT))
        .add("posters", static_cast<std::int64_t>(POSTER_COUNT))
        .add("connections", connected)
        .add("disconnections", disconnected)
        .add("insertions", witness.insertions())
        .add("removals", witness.removals())
        .add("violations", witness.violations() + transientViolations)
        .add("registrations", registrations.load())
        .add("transient-events", transientEvents.load())
        .add("reads", reads.load())
        .add("mismatches", mismatches.load())
        .add("late", witness.late())
        .add("listed-at-end", static_cast<std::int64_t>(listed.size()))
        .print();

    EXPECT_EQ(posters.failures(), 0);
    EXPECT_EQ(witness.insertions(), connected);
    EXPECT_EQ(witness.removals(), disconnected);
    EXPECT_EQ(witness.violations(), 0);
    EXPECT_EQ(transientViolations, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(witness.late(), 0);
    EXPECT_EQ(listed, platform);

    simulation.setDevices({DeviceSpec::camera(0)});
    EXPECT_EQ(NSObject::liveObjectCount(), platformBaseline + 1) << "the queue is the only platform object left";
}

} // namespace
} // namespace KorosStress

namespace KorosStress {
namespace {

// A monitor made on a thread without an operation queue runs its handlers on the posting threads, several
// at once; the list and the announcements must come out the same.
TEST(HotPlugStormTest, WithoutAQueueTheHandlersOnThePostingThreadsAnnounceEveryChangeOnce)
{
    const int toggles = PerBuild(20000, 20000, 20000);
    Watchdog watchdog("hot-plug-storm-without-queue", std::chrono::seconds(55));
    Simulation& simulation = Simulation::instance();
    simulation.reset();
    simulation.setDevices({DeviceSpec::camera(0)});
    const std::int64_t platformBaseline = NSObject::liveObjectCount();

    CaptureHost host;
    ASSERT_EQ(NSOperationQueue::currentQueue(), nullptr);
    SP<Koros::IDeviceMonitor> monitor = host.createMonitor();
    DeviceEventWitness witness;
    witness.seed(monitor->availableDevices(Koros::CaptureType::CAPTURE_AUDIO_VIDEO));
    monitor->RegisterEventHandler(&witness);

    std::atomic<bool> storming{true};
    std::atomic<std::int64_t> reads{0};
    std::atomic<std::int64_t> registrations{0};
    std::thread reader([&] {
        while (storming) {
            monitor->availableDevices(Koros::CaptureType::CAPTURE_AUDIO);
            ++reads;
        }
    });
    // Observers come and go; a notification may still reach one in the pass that took it before it
    // went, so each is kept until the storm is over.
    std::vector<std::unique_ptr<DeviceEventWitness>> transients;
    std::thread churner([&] {
        std::mt19937 random(3000);
        while (storming) {
            transients.push_back(std::make_unique<DeviceEventWitness>());
            monitor->RegisterEventHandler(transients.back().get());
            ++registrations;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
            monitor->UnregisterEventHandler(transients.back().get());
        }
    });

    watchdog.step("storm");
    DevicePosters posters(toggles);
    posters.join();
    storming = false;
    reader.join();
    churner.join();

    std::int64_t transientViolations = 0;
    for (const auto& transient : transients) {
        transientViolations += transient->violations();
    }
    const std::map<std::string, int> listed = IdentifiersOf(monitor->availableDevices(Koros::CaptureType::CAPTURE_AUDIO_VIDEO));
    Figures("hot-plug-storm-without-queue")
        .add("connections", posters.connections())
        .add("disconnections", posters.disconnections())
        .add("insertions", witness.insertions())
        .add("removals", witness.removals())
        .add("violations", witness.violations() + transientViolations)
        .add("registrations", registrations.load())
        .add("reads", reads.load())
        .add("listed-at-end", static_cast<std::int64_t>(listed.size()))
        .print();

    EXPECT_EQ(posters.failures(), 0);
    EXPECT_EQ(witness.insertions(), posters.connections());
    EXPECT_EQ(witness.removals(), posters.disconnections());
    EXPECT_EQ(witness.violations(), 0);
    EXPECT_EQ(transientViolations, 0);
    EXPECT_EQ(listed, PlatformIdentifiers());
    EXPECT_EQ(listed, witness.present());

    monitor.reset();
    simulation.setDevices({DeviceSpec::camera(0)});
    EXPECT_EQ(NSObject::liveObjectCount(), platformBaseline);
}

// Monitors made and destroyed while devices come and go: once the release of a monitor's last handle
// has returned, none of its handlers runs, whichever thread delivers them.
TEST(HotPlugStormTest, MonitorsDestroyedMidStormNeverCallTheirObserversAgain)
{
    const int cycles = PerBuild(400, 200, 100);
    Watchdog watchdog("monitor-churn", std::chrono::seconds(55));
    Simulation& simulation = Simulation::instance();
    simulation.reset();
    simulation.setDevices({DeviceSpec::camera(0)});
    const std::int64_t platformBaseline = NSObject::liveObjectCount();

    CaptureHost host;
    const NSRef<NSOperationQueue> queue = NSRef<NSOperationQueue>::adopt(NSOperationQueue::alloc()->init());
    queue->setMaxConcurrentOperationCount(1);
    std::vector<std::unique_ptr<DeviceEventWitness>> witnesses;
    std::mt19937 random(4000);
    int onQueue = 0;
    {
        DevicePosters posters(std::numeric_limits<int>::max(), [&queue] { return queue->operationCount() <= 64; });
        for (int cycle = 0; cycle < cycles; ++cycle) {
            watchdog.step("cycle " + std::to_string(cycle));
            // Half the monitors deliver on a queue, half on the posting threads; half of the queued ones are
            // destroyed on their queue, the others on this thread while a handler may be running.
            const bool queued = random() % 2 == 0;
            const bool destroyedOnQueue = queued && random() % 2 == 0;
            onQueue += queued ? 1 : 0;
            SP<Koros::IDeviceMonitor> monitor;
            if (queued) {
                RunOnQueue(queue.get(), [&] { monitor = host.createMonitor(); });
            } else {
                monitor = host.createMonitor();
            }
            witnesses.push_back(std::make_unique<DeviceEventWitness>());
            DeviceEventWitness& witness = *witnesses.back();
            monitor->RegisterEventHandler(&witness);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            if (destroyedOnQueue) {
                RunOnQueue(queue.get(), [&] { monitor.reset(); });
            } else {
                monitor.reset();
            }
            witness.monitorDestroyed();
        }
        posters.stop();
    }
    queue->waitUntilAllOperationsAreFinished();

    // Insertions and removals need not alternate here: a monitor made mid-storm may list a device
    // twice (a connection its enumeration saw, but whose notification was posted only after the first
    // list was stored), and one being destroyed still handles disconnections after it stopped taking
    // connections.
    std::int64_t events = 0;
    std::int64_t late = 0;
    for (const auto& witness : witnesses) {
        events += witness->insertions() + witness->removals();
        late += witness->late();
    }
    Figures("monitor-churn")
        .add("monitors", static_cast<std::int64_t>(cycles))
        .add("on-a-queue", static_cast<std::int64_t>(onQueue))
        .add("events", events)
        .add("late", late)
        .print();
    EXPECT_EQ(late, 0);
    EXPECT_GT(events, 0);

    simulation.setDevices({DeviceSpec::camera(0)});
    EXPECT_EQ(NSObject::liveObjectCount(), platformBaseline + 1) << "the queue is the only platform object left";
}

} // namespace
} // namespace KorosStress
