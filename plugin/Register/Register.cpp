#include "CaptureAVF/CaptureDevices/DeviceMonitor.h"
#include "CaptureAVF/CaptureSession/CaptureSession.h"

#include <Core/System.h>
#include <Interfaces/ICaptureRegistry.h>
#include <Proc/ImplNames.h>

// The library's one entry for the host: its name stays undecorated so the host can look it up as is.
// Both factories are temporaries; the registry keeps copies of its own.
extern "C" __attribute__((visibility("default"))) void Registrator(Koros::ICaptureRegistry* registry)
{
    if (Pellix::Core::IsSnowLeopard() || registry == nullptr) {
        return;
    }
    registry->RegisterDeviceMonitorFactory(Pellix::Proc::ImplNames::AV_FOUNDATION,
                                           Koros::DeviceMonitorFactory(&Koros::AVF::DeviceMonitor::Create));
    registry->RegisterCaptureSessionFactory(Pellix::Proc::ImplNames::AV_FOUNDATION,
                                            Koros::CaptureSessionFactory(&Koros::AVF::CaptureSession::Create));
}
