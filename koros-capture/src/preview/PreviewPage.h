#pragma once

#include <string>

namespace KorosCapture {

// What the page names before any statistics come.
struct PreviewPageTitle {
    std::string deviceId;
    std::string deviceName;
    // "640x480 at 30 fps (setting 3)".
    std::string setting;
};

// The preview page: the live picture from /stream.mjpg, and the numbers and the frame-interval chart,
// which its script reads from /stats.json twice a second. Self-contained (no file or address beyond
// its own server); the texts are escaped for HTML.
std::string PreviewPage(const PreviewPageTitle& title);

} // namespace KorosCapture
