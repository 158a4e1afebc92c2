#pragma once

#include <Interfaces/IDeviceMonitorObserver.h>
#include <Time/IChronometer.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace KorosCapture {

// Prints one line per connection and disconnection the monitor reports: text, or one JSON object per
// line. Not owned by the monitor: unregister it and wait for a running pass before it goes.
class DeviceEventPrinter final : public Koros::IDeviceMonitorObserver {
public:
    DeviceEventPrinter(std::FILE* out, bool json, const Pellix::Time::IChronometer& clock);

    // The monitor's notification thread (the platform's, when the monitor was made outside an
    // operation queue).
    void OnDeviceInserted(const Pellix::SP<Koros::ICaptureDevice>& device) override;
    void OnDeviceRemoved(const Pellix::SP<Koros::ICaptureDevice>& device) override;

private:
    void print(const char* event, const Koros::ICaptureDevice& device);

    std::FILE* const m_out;
    const bool m_json;
    const Pellix::Time::IChronometer& m_clock;
    const std::int64_t m_startUs;
    std::mutex m_mutex;
};

} // namespace KorosCapture
