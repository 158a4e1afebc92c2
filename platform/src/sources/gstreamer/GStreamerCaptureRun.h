#pragma once

#include "Platform/Sources/DeviceSource.h"
#include "SessionCapture.h"

#include <memory>

namespace KorosPlatform {

class GStreamerDeviceSource;

// The session's handle on its capture: the session owns it, the source reaches the capture
// through a weak reference (to pass on configuration changes and removed devices).
class GStreamerCaptureRun final : public CaptureRun {
public:
    GStreamerCaptureRun(GStreamerDeviceSource& source, std::shared_ptr<SessionCapture> capture);
    ~GStreamerCaptureRun() override;

    Transition start() override;
    // Always completes before it returns: set_state(NULL) is synchronous.
    Transition stop(bool mayDefer) override;

private:
    GStreamerDeviceSource& m_source;
    std::shared_ptr<SessionCapture> m_capture;
};

} // namespace KorosPlatform
