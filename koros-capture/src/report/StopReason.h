#pragma once

#include <string_view>

namespace KorosCapture {

// Why a recording ended, as summary.json, report.html and the printed summary say it.
enum class StopReason {
    // Not yet: the summary a recording rewrites while it runs.
    Recording,
    Duration,
    // The requested number of frames arrived.
    FrameCount,
    Interrupt,
    RuntimeError,
    SessionStopped,
    WriteError,
    // Set by `recover` on a recording that ended without writing its summary.
    Killed,
};

// "recording", "duration", "frames", "interrupt", "runtime-error", "session-stopped", "write-error" or "killed".
std::string_view StopReasonName(StopReason reason);

} // namespace KorosCapture
