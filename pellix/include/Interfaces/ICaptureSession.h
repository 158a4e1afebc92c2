#pragma once

#include <Interfaces/ICaptureSessionObservable.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/Koros.h>
#include <Interfaces/SystemSettings.h>
#include <Pellix/Export.h>

namespace Koros {

class PELLIX_API ICaptureSession : public virtual IRefCountable, public virtual ICaptureSessionObservable {
public:
    // Registers `observer`, then starts capture; failures reach the observers as OnSessionError.
    virtual void run(ICaptureSessionObserver* observer) = 0;
    // Stops capture; the stop reaches the observers as OnSessionStopped.
    virtual void shutdown() = 0;
    virtual SystemSettings GetSystemSettings() const = 0;
};

} // namespace Koros
