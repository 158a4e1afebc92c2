/*
 * Reads the simulated device set and the hot-plug period from text, and from the two environment
 * variables that carry such text. Device text is split into groups and then into items, whose
 * counts and camera options are gathered first. The DeviceSpecs are built only once the whole text
 * has been accepted, so an error never leaves a partial set. The parse functions report failure
 * through an empty result and an optional message. The environment functions log that message and
 * fall back.
 */
#include "DeviceSetOptions.h"

#include <glog/logging.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace KorosPlatform {

namespace {

// Empty parts in the middle are kept, but a trailing separator adds none: "a,,b" gives three
// parts, "a," gives one and an empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole text must be the number: `end` has to reach the terminator, and errno catches values
// too large for a long. The empty case needs its own test, since strtol would give 0 there, which
// a range from 0 would accept. Leading blanks and a sign are accepted, as strtol takes them.
std::optional<long> ParseInteger(const std::string& text, long lowest, long highest)
{
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

struct FrameSize {
    std::int32_t width;
    std::int32_t height;
};

constexpr FrameSize SMALLEST_SIZE{16, 16};
constexpr FrameSize LARGEST_SIZE{7680, 4320};

// Needed before ParseInteger in ParseSize, because strtol alone would let "+640" through.
bool AllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "<width>x<height>", digits only, within SMALLEST_SIZE and LARGEST_SIZE.
std::optional<FrameSize> ParseSize(const std::string& text)
{
    // Splits at the first 'x', so "1920x1080x2" leaves "1080x2" as the height and fails the digit
    // test.
    const auto cross = text.find('x');
    if (cross == std::string::npos || !AllDigits(text.substr(0, cross)) || !AllDigits(text.substr(cross + 1))) {
        return std::nullopt;
    }
    const auto width = ParseInteger(text.substr(0, cross), SMALLEST_SIZE.width, LARGEST_SIZE.width);
    const auto height = ParseInteger(text.substr(cross + 1), SMALLEST_SIZE.height, LARGEST_SIZE.height);
    if (!width || !height) {
        return std::nullopt;
    }
    return FrameSize{static_cast<std::int32_t>(*width), static_cast<std::int32_t>(*height)};
}

} // namespace

std::optional<std::vector<DeviceSpec>> DeviceSetOptions::parseDevices(const std::string& text, std::string* error)
{
    // These defaults stand for kinds the text does not mention. A kind named twice takes its last
    // count, and camera options are kept across groups: "camera=1,fps=60;camera=2" gives two
    // cameras, both with the 60 fps option.
    std::map<std::string, long> counts{{"camera", 1}, {"microphone", 1}, {"muxed", 1}};
    std::optional<std::int32_t> cameraFps;
    std::optional<FrameSize> cameraSize;
    // Lets each error leave the function in one statement. `error` may be null when the caller
    // does not want the reason.
    auto fail = [&](const std::string& why) -> std::optional<std::vector<DeviceSpec>> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    for (const std::string& rawGroup : Split(text, ';')) {
        const std::string group = Trim(rawGroup);
        if (group.empty()) {
            continue;
        }
        const auto items = Split(group, ',');
        std::string kind;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string item = Trim(items[i]);
            const auto equals = item.find('=');
            if (equals == std::string::npos) {
                return fail("\"" + item + "\" is not name=value");
            }
            const std::string name = Trim(item.substr(0, equals));
            const std::string value = Trim(item.substr(equals + 1));
            // The first item of a group sets the kind and count that the later items belong to. In
            // "camera=2,fps=60" item 0 selects two cameras and item 1 is read as a camera option.
            if (i == 0) {
                if (!counts.count(name)) {
                    return fail("unknown device kind \"" + name + "\"");
                }
                const auto count = ParseInteger(value, 0, 16);
                if (!count) {
                    return fail("device count \"" + value + "\" is not a number from 0 to 16");
                }
                kind = name;
                counts[kind] = *count;
            } else if (kind == "camera" && name == "fps") {
                const auto fps = ParseInteger(value, 1, 240);
                if (!fps) {
                    return fail("fps \"" + value + "\" is not a number from 1 to 240");
                }
                cameraFps = static_cast<std::int32_t>(*fps);
            } else if (kind == "camera" && name == "size") {
                cameraSize = ParseSize(value);
                if (!cameraSize) {
                    return fail("size \"" + value + "\" is not <width>x<height> from "
                                + std::to_string(SMALLEST_SIZE.width) + "x" + std::to_string(SMALLEST_SIZE.height)
                                + " to " + std::to_string(LARGEST_SIZE.width) + "x"
                                + std::to_string(LARGEST_SIZE.height));
                }
            } else {
                return fail("unknown option \"" + name + "\" for " + kind);
            }
        }
    }
    // The order is always cameras, microphones, muxed, whatever the order of the groups, so it
    // does not depend on how the text was written.
    std::vector<DeviceSpec> devices;
    for (int i = 0; i < counts["camera"]; ++i) {
        // With a size, the extra format is added here and camera() is not given the rate, or it
        // would add a 1280x720 format as well. "size=1920x1080,fps=60" adds just 1920x1080 at 1 to
        // 60.
        if (cameraSize) {
            devices.push_back(DeviceSpec::camera(i));
            devices.back().formats.push_back(
                FormatSpec::video(cameraSize->width, cameraSize->height, {{1, cameraFps.value_or(30)}}));
        } else {
            devices.push_back(DeviceSpec::camera(i, cameraFps));
        }
    }
    for (int i = 0; i < counts["microphone"]; ++i) {
        devices.push_back(DeviceSpec::microphone(i));
    }
    for (int i = 0; i < counts["muxed"]; ++i) {
        devices.push_back(DeviceSpec::muxed(i));
    }
    return devices;
}

// As with integers, the whole text must be consumed. strtod also reads "nan", which would pass
// both range comparisons, so isfinite has to reject it. The result is rounded to whole
// milliseconds: "0.25" gives 250 and "0.1234" gives 123.
std::optional<std::chrono::milliseconds> DeviceSetOptions::parseHotplugPeriod(const std::string& text,
                                                                            std::string* error)
{
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text.c_str(), &end);
    // Faster than this, a device is gone again before a program has listed and chosen it.
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds < 0.1 || seconds > 86400) {
        if (error) {
            *error = "\"" + text + "\" is not a number of seconds from 0.1 to 86400";
        }
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

// An unset variable gives the default set without a log line. An empty one is valid text with no
// groups, and yields one device of each kind too.
std::vector<DeviceSpec> DeviceSetOptions::devicesFromEnvironment()
{
    const char* text = std::getenv("KOROS_SIMULATED_DEVICES");
    if (!text) {
        return DeviceSpec::defaultDevices();
    }
    std::string error;
    auto devices = parseDevices(text, &error);
    if (!devices) {
        LOG(ERROR) << "KOROS_SIMULATED_DEVICES=\"" << text << "\": " << error << "; using the default device set";
        return DeviceSpec::defaultDevices();
    }
    return *devices;
}

// Nullopt means that hot-plug simulation is off, both for an unset variable and for a rejected
// value. "0" is below the smallest period, so it also leaves simulation off, but with an error in
// the log.
std::optional<std::chrono::milliseconds> DeviceSetOptions::hotplugPeriodFromEnvironment()
{
    const char* text = std::getenv("KOROS_SIMULATED_HOTPLUG");
    if (!text) {
        return std::nullopt;
    }
    std::string error;
    auto period = parseHotplugPeriod(text, &error);
    if (!period) {
        LOG(ERROR) << "KOROS_SIMULATED_HOTPLUG: " << error << "; hot-plug simulation stays off";
    }
    return period;
}

} // namespace KorosPlatform
