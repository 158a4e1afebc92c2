#pragma once

#include <Interfaces/CaptureUnit.h>
#include <Interfaces/ICaptureDevice.h>
#include <Interfaces/ICaptureSettings.h>
#include <Interfaces/Koros.h>
#include <Interfaces/SystemSettings.h>
#include <Time/IChronometer.h>

#include <memory>
#include <vector>

namespace Koros {

// What the host hands to a session factory. `units` refers to the caller's list, which must outlive
// the factory call.
struct CaptureSessionInitializer {
    const std::vector<CaptureUnit<ICaptureDevice, ICaptureSettings>>& units;
    SystemSettings systemSettings;
    std::shared_ptr<const Time::IChronometer> chronometer;
};

} // namespace Koros
