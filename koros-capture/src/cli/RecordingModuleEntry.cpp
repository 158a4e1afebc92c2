#include "cli/RecoverCommand.h"
#include "cli/RecordingModule.h"

extern "C" {
#include <libavutil/log.h>
}

// Runs on the program's main thread, once the module is loaded and before any of its commands.
extern "C" __attribute__((visibility("default"))) const KorosCapture::RecordingCommands* KorosCaptureRecordingCommands()
{
    // Encoder statistics and muxer notes are not for the user; failures reach them as our own messages.
    av_log_set_level(AV_LOG_ERROR);
    static const KorosCapture::RecordingCommands commands{KorosCapture::RunRecordCommand,
                                                          KorosCapture::RunSnapshotCommand,
                                                          KorosCapture::RunRecoverCommand,
                                                          KorosCapture::RunPreviewCommand};
    return &commands;
}
