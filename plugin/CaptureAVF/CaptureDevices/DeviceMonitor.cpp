#include "CaptureAVF/CaptureDevices/DeviceMonitor.h"

#include "CaptureAVF/CaptureDevices/CaptureDevice.h"

#include <Proc/ImplNames.h>

#include <Platform/AVFoundation/AVMediaType.h>
#include <Platform/Foundation/NSNotification.h>
#include <Platform/Foundation/NSNotificationCenter.h>
#include <Platform/Foundation/NSOperationQueue.h>
#include <Platform/Foundation/NSRef.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace Koros::AVF {

namespace {

// The notification's object when it is a device; anything else is treated like a nil device.
AVCaptureDevice* DeviceOf(NSNotification* notification)
{
    return dynamic_cast<AVCaptureDevice*>(notification->object());
}

// Removes a registration unless it was handed over; keeps a half-made subscription from outliving a
// monitor whose constructor failed.
class ObserverRegistration {
public:
    explicit ObserverRegistration(NSObject* token) noexcept
        : m_token(token)
    {
    }
    ObserverRegistration(const ObserverRegistration&) = delete;
    ObserverRegistration& operator=(const ObserverRegistration&) = delete;
    ~ObserverRegistration()
    {
        if (m_token != nullptr) {
            NSNotificationCenter::defaultCenter()->removeObserver(m_token);
        }
    }

    NSObject* get() const noexcept { return m_token; }
    void handOver() noexcept { m_token = nullptr; }

private:
    NSObject* m_token;
};

// Any sender; a nil queue runs the block on the posting thread.
ObserverRegistration Observe(const NSString* name, NSOperationQueue* queue, std::function<void(NSNotification*)> block)
{
    return ObserverRegistration(
        NSNotificationCenter::defaultCenter()->addObserverForName(name, nullptr, queue, std::move(block)));
}

// The monitors whose notification handlers run on this thread, outermost first.
struct RunningHandler {
    const DeviceMonitor* monitor;
    // The monitor's last handle went while this handler ran; it destroys the monitor when it returns.
    bool destroysMonitor;
};
thread_local std::vector<RunningHandler> t_runningHandlers;

// Marks one handler run; the destruction a handler took over happens when its scope ends.
class HandlerScope {
public:
    explicit HandlerScope(const DeviceMonitor* monitor) { t_runningHandlers.push_back({monitor, false}); }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    ~HandlerScope()
    {
        const RunningHandler ended = t_runningHandlers.back();
        t_runningHandlers.pop_back();
        if (ended.destroysMonitor) {
            delete ended.monitor;
        }
    }
};

// Whether a handler of the monitor runs on this thread; the outermost one then destroys it on return, so
// that a handler (nested ones included) never returns into a destroyed monitor.
bool HandOverDestruction(const DeviceMonitor* monitor)
{
    for (RunningHandler& running : t_runningHandlers) {
        if (running.monitor == monitor) {
            running.destroysMonitor = true;
            return true;
        }
    }
    return false;
}

} // namespace

SP<IDeviceMonitor> DeviceMonitor::Create(const SP<IDeviceListener>& /*listener*/)
{
    return SP<IDeviceMonitor>(new DeviceMonitor());
}

DeviceMonitor::DeviceMonitor()
{
    // Registered first, so that they see every notification the handlers below see while the enumeration
    // runs; removed when the constructor returns.
    const ObserverRegistration connectedDuringEnumeration(
        Observe(AVCaptureDeviceWasConnectedNotification, nullptr,
                [this](NSNotification* notification) { noteChangeDuringEnumeration(notification, true); }));
    const ObserverRegistration disconnectedDuringEnumeration(
        Observe(AVCaptureDeviceWasDisconnectedNotification, nullptr,
                [this](NSNotification* notification) { noteChangeDuringEnumeration(notification, false); }));
    // Both run on the operation queue current at creation (or the posting thread when there was none).
    ObserverRegistration connected(Observe(AVCaptureDeviceWasConnectedNotification, NSOperationQueue::currentQueue(),
                                           [this](NSNotification* notification) { handle(notification, true); }));
    ObserverRegistration disconnected(Observe(AVCaptureDeviceWasDisconnectedNotification, NSOperationQueue::currentQueue(),
                                              [this](NSNotification* notification) { handle(notification, false); }));
    storeFirstList(enumerateAvailableDevices());
    m_notificationTokens.reset(NSArray::alloc()->initWithObjects({connected.get(), disconnected.get()}));
    connected.handOver();
    disconnected.handOver();
}

DeviceMonitor::~DeviceMonitor()
{
    // Once removeObserver returns, no handler runs on this object again.
    if (const NSArray* tokens = m_notificationTokens.get()) {
        NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
        for (NSObject* token : *tokens) {
            center->removeObserver(token);
        }
    }
    m_notificationTokens.reset();
    m_devices.clear();
}

std::int32_t DeviceMonitor::AddRef() const
{
    return m_refCount.AddRefImpl();
}

std::int32_t DeviceMonitor::GetRefCount() const
{
    return m_refCount.GetRefCountImpl();
}

std::int32_t DeviceMonitor::Release() const
{
    const std::int32_t remaining = m_refCount.ReleaseImpl();
    if (remaining == 0 && !HandOverDestruction(this)) {
        delete this;
    }
    return remaining;
}

std::vector<SP<ICaptureDevice>> DeviceMonitor::availableDevices(int captureType) const
{
    std::vector<SP<ICaptureDevice>> available;
    const std::lock_guard<std::mutex> lock(m_devicesMutex);
    for (const SP<ICaptureDevice>& device : m_devices) {
        if ((device->GetSupportedCaptureType() & captureType) != 0) {
            available.push_back(device);
        }
    }
    return available;
}

std::string DeviceMonitor::GetImplName() const
{
    return Proc::ImplNames::AV_FOUNDATION;
}

std::vector<DeviceMonitor::FoundDevice> DeviceMonitor::enumerateAvailableDevices() const
{
    const NSRef<NSArray> video = AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
    const NSRef<NSArray> muxed = AVCaptureDevice::devicesWithMediaType(AVMediaTypeMuxed);
    const NSRef<NSArray> audio = AVCaptureDevice::devicesWithMediaType(AVMediaTypeAudio);
    const NSRef<NSArray> all = video->arrayByAddingObjectsFromArray(muxed)->arrayByAddingObjectsFromArray(audio);
    // A device listed under two media types is stored twice, as the platform lists it.
    std::vector<FoundDevice> found;
    for (AVCaptureDevice* device : all->objectsOfType<AVCaptureDevice>()) {
        if (SP<ICaptureDevice> made = CaptureDevice::Create(device)) {
            found.push_back({device, std::move(made)});
        }
    }
    return found;
}

void DeviceMonitor::storeFirstList(const std::vector<FoundDevice>& enumerated)
{
    // The list is stored and the folding ends under one lock, so that every change is either folded in or
    // handled; reconciling is cheap per change, so however fast changes come the folding ends.
    std::vector<PostedChange> posted;
    const std::lock_guard<std::mutex> lock(m_devicesMutex);
    posted.swap(m_changesDuringEnumeration);
    m_devices = reconcile(enumerated, posted);
    m_enumerating = false;
}

std::vector<SP<ICaptureDevice>> DeviceMonitor::reconcile(const std::vector<FoundDevice>& enumerated,
                                                         const std::vector<PostedChange>& changes)
{
    struct Entry {
        AVCaptureDevice* platformDevice;
        std::string id;
        // Made for enumerated entries; for connections once the changes are applied.
        SP<ICaptureDevice> device;
        // An enumerated entry that no connection has been matched with yet.
        bool standsForAConnection;
    };
    std::vector<Entry> entries;
    for (const FoundDevice& found : enumerated) {
        entries.push_back({found.platformDevice, found.device->GetID(), found.device, true});
    }
    for (const PostedChange& change : changes) {
        AVCaptureDevice* const platformDevice = change.platformDevice.get();
        if (CaptureDevice::CaptureTypeOf(platformDevice) == 0) {
            continue;
        }
        if (change.connected) {
            const auto listed = std::find_if(entries.begin(), entries.end(), [platformDevice](const Entry& entry) {
                return entry.standsForAConnection && entry.platformDevice == platformDevice;
            });
            if (listed != entries.end()) {
                listed->standsForAConnection = false;
            } else {
                entries.push_back({platformDevice, CaptureDevice::IdOf(platformDevice), nullptr, false});
            }
        } else {
            const std::string id = CaptureDevice::IdOf(platformDevice);
            const auto stored =
                std::find_if(entries.begin(), entries.end(), [&id](const Entry& entry) { return entry.id == id; });
            if (stored != entries.end()) {
                entries.erase(stored);
            }
        }
    }
    std::vector<SP<ICaptureDevice>> list;
    for (Entry& entry : entries) {
        if (!entry.device) {
            entry.device = CaptureDevice::Create(entry.platformDevice);
        }
        if (entry.device) {
            list.push_back(std::move(entry.device));
        }
    }
    return list;
}

void DeviceMonitor::noteChangeDuringEnumeration(NSNotification* notification, bool connected)
{
    const std::lock_guard<std::mutex> lock(m_devicesMutex);
    if (!m_enumerating) {
        return;
    }
    m_foldedNotifications.push_back(NSRef<NSNotification>::retained(notification));
    m_changesDuringEnumeration.push_back({connected, NSRef<AVCaptureDevice>::retained(DeviceOf(notification))});
}

bool DeviceMonitor::wasFoldedIntoFirstList(NSNotification* notification)
{
    // Released after the lock.
    NSRef<NSNotification> folded;
    const std::lock_guard<std::mutex> lock(m_devicesMutex);
    const auto found = std::find_if(m_foldedNotifications.begin(), m_foldedNotifications.end(),
                                    [notification](const NSRef<NSNotification>& held) { return held.get() == notification; });
    if (found == m_foldedNotifications.end()) {
        return false;
    }
    folded = std::move(*found);
    m_foldedNotifications.erase(found);
    return true;
}

void DeviceMonitor::handle(NSNotification* notification, bool connected)
{
    const HandlerScope scope(this);
    if (wasFoldedIntoFirstList(notification)) {
        return;
    }
    if (connected) {
        handleDeviceInserted(DeviceOf(notification));
    } else {
        handleDeviceRemoved(DeviceOf(notification));
    }
}

void DeviceMonitor::handleDeviceInserted(AVCaptureDevice* device)
{
    SP<ICaptureDevice> inserted = CaptureDevice::Create(device);
    if (!inserted) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_devicesMutex);
        m_devices.push_back(inserted);
    }
    PerformForEachEventHandler(
        [&inserted](IDeviceMonitorObserver* observer) { observer->OnDeviceInserted(inserted); });
}

void DeviceMonitor::handleDeviceRemoved(AVCaptureDevice* device)
{
    // The probe is a new object, equal to the stored one by identifier only.
    SP<ICaptureDevice> probe = CaptureDevice::Create(device);
    if (!probe) {
        return;
    }
    SP<ICaptureDevice> removed;
    {
        const std::lock_guard<std::mutex> lock(m_devicesMutex);
        const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                        [&probe](const SP<ICaptureDevice>& stored) { return *stored == *probe; });
        if (found == m_devices.end()) {
            return;
        }
        // Dropped after the lock: the stored device's destructor must not run under it.
        removed = std::move(*found);
        m_devices.erase(found);
    }
    removed.reset();
    PerformForEachEventHandler([&probe](IDeviceMonitorObserver* observer) { observer->OnDeviceRemoved(probe); });
}

} // namespace Koros::AVF
