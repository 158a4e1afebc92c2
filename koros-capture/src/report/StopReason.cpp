/*
 * Gives a stop reason the fixed word that summary.json stores under stoppedBy.
 */
#include "report/StopReason.h"

namespace KorosCapture {

std::string_view StopReasonName(StopReason reason)
{
    switch (reason) {
    case StopReason::Recording:
        return "recording";
    case StopReason::Duration:
        return "duration";
    case StopReason::FrameCount:
        return "frames";
    case StopReason::Interrupt:
        return "interrupt";
    case StopReason::RuntimeError:
        return "runtime-error";
    case StopReason::SessionStopped:
        return "session-stopped";
    case StopReason::WriteError:
        return "write-error";
    case StopReason::Killed:
        return "killed";
    }
    // The switch has no default, which lets compilers warn about an enumerator without a name; a
    // value outside the enum ends up here.
    return "unknown";
}

} // namespace KorosCapture
