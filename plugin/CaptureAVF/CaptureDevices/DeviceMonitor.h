#pragma once

#include "CaptureAVF/objc_scoped_ptr.h"

#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/IDeviceListener.h>
#include <Interfaces/IDeviceMonitor.h>
#include <Pellix/RefCountImpl.h>

#include <Platform/AVFoundation/AVCaptureDevice.h>
#include <Platform/Foundation/NSArray.h>
#include <Platform/Foundation/NSNotification.h>
#include <Platform/Foundation/NSRef.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Koros::AVF {

// Keeps the list of capture devices and follows the platform's connect and disconnect notifications.
// Owns a handle to every listed device and the platform references to its two notification tokens;
// observers are not owned. The notification handlers hold a plain pointer to the monitor, which is why
// the destructor removes both registrations before anything else. A last handle dropped inside an
// observer call destroys the monitor when the handler that made the call returns, on that handler's
// thread: the rest of the pass, and observers that read the monitor in it, still find it whole.
//
// The monitor subscribes before it enumerates, so that no change falls between the two. The changes
// posted while the first enumeration runs are folded into the first list (a connection of a device the
// enumeration listed is that listing; a disconnection of a device not listed changes nothing) and never
// announced: no observer could register yet. Their handlers, which may run later on the queue, skip them.
// A change posted only after the first list was stored is handled like any later one, even when the
// enumeration already saw it (the platform changes its list before it posts).
//
// Threads: the constructor runs on the creating thread, and notes the changes posted meanwhile on the
// posting threads; the handlers run on the operation queue current at creation, or on the posting thread
// when there was none (then possibly while the constructor still enumerates); availableDevices and the
// destructor on any thread.
class DeviceMonitor : public virtual IDeviceMonitor {
public:
    // The listener is not used.
    static SP<IDeviceMonitor> Create(const SP<IDeviceListener>& listener);

    DeviceMonitor();
    ~DeviceMonitor() override;

    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    std::int32_t AddRef() const override;
    std::int32_t GetRefCount() const override;
    std::int32_t Release() const override;

    std::vector<SP<ICaptureDevice>> availableDevices(int captureType) const override;
    std::string GetImplName() const override;

private:
    // A platform device with the object made from it, which holds the platform reference.
    struct FoundDevice {
        AVCaptureDevice* platformDevice;
        SP<ICaptureDevice> device;
    };
    // A change noted during the enumeration.
    struct PostedChange {
        bool connected;
        NSRef<AVCaptureDevice> platformDevice;
    };

    // The enumeration with the changes applied in order; changes of unsupported devices are skipped. A
    // connection of a platform device that the enumeration listed is that listing (each listing stands for
    // one connection); a disconnection removes the first entry with its identifier, or nothing. Objects
    // are made only for the connections that remain: however many changes came, it costs a few checks each.
    static std::vector<SP<ICaptureDevice>> reconcile(const std::vector<FoundDevice>& enumerated,
                                                     const std::vector<PostedChange>& changes);

    std::vector<FoundDevice> enumerateAvailableDevices() const;
    // Makes the first list from the enumeration and every change posted until then, and ends the
    // folding of changes.
    void storeFirstList(const std::vector<FoundDevice>& enumerated);
    // Runs on the posting thread, before the handler of the same notification.
    void noteChangeDuringEnumeration(NSNotification* notification, bool connected);
    // Whether the notification was folded into the first list; its handler then does nothing.
    bool wasFoldedIntoFirstList(NSNotification* notification);
    // The handlers of both notifications.
    void handle(NSNotification* notification, bool connected);
    void handleDeviceInserted(AVCaptureDevice* device);
    void handleDeviceRemoved(AVCaptureDevice* device);

    Pellix::RefCountImpl m_refCount;
    // Guards the fields below and is never held while observers run: when the monitor was made on a
    // thread without an operation queue, the handlers run on the platform's posting thread while the host
    // may be reading the list on its own, and the constructor may still be enumerating.
    mutable std::mutex m_devicesMutex;
    std::vector<SP<ICaptureDevice>> m_devices;
    // Until the first list is stored, the changes posted since the subscription, in posting order.
    bool m_enumerating = true;
    std::vector<PostedChange> m_changesDuringEnumeration;
    // Folded notifications whose handler has not run yet. One posted before the handlers were registered
    // is never handled and stays here (holding just the notification) until the monitor goes.
    std::vector<NSRef<NSNotification>> m_foldedNotifications;
    objc_scoped_ptr<NSArray> m_notificationTokens;
};

} // namespace Koros::AVF
