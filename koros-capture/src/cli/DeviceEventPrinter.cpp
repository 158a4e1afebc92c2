/*
 * Turns each device arrival or removal into one line of text or JSON, stamped with the seconds
 * since the printer was constructed. Both callbacks hand over to print, which builds the whole
 * line before it takes the mutex, so only the write and flush are serialized and lines from
 * different threads cannot mix.
 */
#include "cli/DeviceEventPrinter.h"

#include "backend/DeviceDescription.h"
#include "base/TextEscape.h"
#include "base/JsonText.h"

#include <cinttypes>
#include <cmath>

namespace KorosCapture {

DeviceEventPrinter::DeviceEventPrinter(std::FILE* out, bool json, const Pellix::Time::IChronometer& clock)
    : m_out(out)
    , m_json(json)
    , m_clock(clock)
    , m_startUs(clock.GetTime())
{
}

void DeviceEventPrinter::OnDeviceInserted(const Pellix::SP<Koros::ICaptureDevice>& device)
{
    if (device) {
        print("connected", *device);
    }
}

void DeviceEventPrinter::OnDeviceRemoved(const Pellix::SP<Koros::ICaptureDevice>& device)
{
    if (device) {
        print("disconnected", *device);
    }
}

void DeviceEventPrinter::print(const char* event, const Koros::ICaptureDevice& device)
{
    const double seconds = static_cast<double>(m_clock.GetTime() - m_startUs) / 1e6;
    const int captureType = device.GetSupportedCaptureType();
    const std::string kinds = DeviceDescription::KindsText(captureType);
    std::string line;
    if (m_json) {
        const nlohmann::json object = {{"schemaVersion", JSON_SCHEMA_VERSION},
                                       {"event", event},
                                       {"seconds", std::round(seconds * 1e6) / 1e6},
                                       {"id", device.GetID()},
                                       {"name", device.GetDisplayName()},
                                       {"captureType", captureType},
                                       {"kinds", kinds}};
        // The replace handler puts U+FFFD where a device name is not valid UTF-8; the default
        // handler would throw out of the monitor's callback.
        line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        char time[32];
        std::snprintf(time, sizeof time, "%8.2f s", seconds);
        // The padding follows the first letter: "connected" (9 letters) gets five spaces and
        // "disconnected" (12) gets two, so both end at 14 and the ids line up.
        line = std::string(time) + "  " + event + (event[0] == 'c' ? "     " : "  ") +
               EscapeForTerminal(device.GetID()) + "  " + EscapeForTerminal(device.GetDisplayName()) + "  " + kinds;
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
}

} // namespace KorosCapture
