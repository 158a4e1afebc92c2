#pragma once

#include <string>

namespace KorosCapture {

// The files `record` writes into its folder and `recover` makes whole.
inline const std::string RECORDING = "capture.mkv";
inline const std::string EVENTS = "events.csv";
inline const std::string SUMMARY = "summary.json";
inline const std::string REPORT = "report.html";
// What the recorded devices looked like, for replaying the recording as devices.
inline const std::string DEVICES = "devices.json";

} // namespace KorosCapture
