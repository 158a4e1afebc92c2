/*
 * Reports device connections and disconnections through a printer registered with the monitor,
 * while this thread just waits for Ctrl-C or the end time. The printer is registered by address,
 * so it has to be unregistered, and a running pass awaited, before it goes out of scope.
 */
#include "WatchCommand.h"

#include "DeviceEventPrinter.h"
#include "InterruptSignal.h"
#include "LoadedBackend.h"

#include <Time/MonotonicChronometer.h>

#include <cstdio>
#include <thread>

namespace KorosCapture {

int RunWatchCommand(const CommonOptions& options, const WatchOptions& watch)
{
    const Pellix::Time::MonotonicChronometer clock;
    const InterruptSignal interrupt;
    const LoadedBackend loaded(options);
    DeviceEventPrinter printer(stdout, options.json, clock);
    Koros::IDeviceMonitor& monitor = loaded.Monitor();
    monitor.RegisterEventHandler(&printer);
    if (!options.json) {
        std::fprintf(stderr, "Watching %zu device(s) for connections and disconnections%s.\n",
                     loaded.Catalog().Devices().size(), watch.duration ? "" : " (Ctrl-C stops)");
    }
    // Without a duration the end is INT64_MAX, so in practice only Ctrl-C ends the loop.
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
