#include <Interfaces/ICaptureRegistry.h>

// A back end of its own for the loader's tests: a factory whose code lives only in this library, so calling
// it after the host closed its handle shows whether the library stayed mapped.
extern "C" __attribute__((visibility("default"))) void Registrator(Koros::ICaptureRegistry* registry)
{
    registry->RegisterDeviceMonitorFactory("test-backend", [](const Koros::SP<Koros::IDeviceListener>&) {
        return Koros::SP<Koros::IDeviceMonitor>();
    });
}
