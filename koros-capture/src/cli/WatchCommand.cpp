#include "cli/WatchCommand.h"

#include "backend/LoadedBackend.h"
#include "cli/DeviceEventPrinter.h"
#include "base/InterruptSignal.h"

#include <Time/MonotonicChronometer.h>

#include <cstdio>
#include <thread>

namespace KorosCapture {

int RunWatchCommand(const CommonOptions& options, const WatchOptions& watch)
{
    const Pellix::Time::MonotonicChronometer clock;
    const InterruptSignal interrupt;
    // The monitor's device list is changed by its notification handlers on the platform's thread with no
    // lock, and a host outside the platform's queues cannot keep its own reads away from them; so while
    // connections are followed, only the events are used, never the list.
    const LoadedBackend loaded(options, false);
    DeviceEventPrinter printer(stdout, options.json, clock);
    Koros::IDeviceMonitor& monitor = loaded.Monitor();
    monitor.RegisterEventHandler(&printer);
    if (!options.json) {
        std::fprintf(stderr, "Watching for device connections and disconnections%s.\n",
                     watch.duration ? "" : " (Ctrl-C stops)");
    }
    const std::int64_t endUs = watch.duration ? clock.GetTime() + watch.duration->count() : INT64_MAX;
    while (!interrupt.Raised() && clock.GetTime() < endUs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    monitor.UnregisterEventHandler(&printer);
    // A pass that took its snapshot before the unregistration may still be printing.
    monitor.WaitForRunningPass();
    return 0;
}

} // namespace KorosCapture
