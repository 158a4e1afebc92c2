/*
 * Names a recording's other files after its stem.
 */
#include "cli/RecordingNames.h"

#include <filesystem>

namespace KorosCapture {

RecordingNames RecordingNames::Beside(const std::string& file)
{
    // Only the last extension goes: "a.b.mkv" has the stem "a.b", hence the log "a.b.log".
    const std::string stem = std::filesystem::path(file).stem().string();
    RecordingNames names;
    names.recording = file;
    names.events = stem + "." + EVENTS;
    names.summary = stem + "." + SUMMARY;
    names.report = stem + "." + REPORT;
    names.devices = stem + "." + DEVICES;
    names.log = stem + ".log";
    return names;
}

} // namespace KorosCapture
