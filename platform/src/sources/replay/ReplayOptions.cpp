/*
 * Parses the replay options and the list of recordings from text. Both go through Split; the
 * options are then applied item by item, so a later item overrides an earlier one of the same
 * name, and the first bad item raises ReplayError.
 */
#include "ReplayOptions.h"

#include "RecordingDescription.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace KorosPlatform::Replay {

namespace {

// Drops empty items, so "a;;b;" gives "a" and "b", and an empty text gives none.
std::vector<std::string> Split(std::string_view text, char separator)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            items.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return items;
}

// A finite decimal number and nothing else.
bool ParseDecimal(const std::string& text, double& value)
{
    // Keeps out what strtod would also accept: signs, exponents, hexadecimal, "inf" and "nan".
    // "1.2.3" gets past this test, but strtod stops after "1.2" and the end check refuses it.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

} // namespace

ReplayOptions ParseReplayOptions(std::string_view text)
{
    ReplayOptions options;
    for (const std::string& item : Split(text, ',')) {
        const auto equals = item.find('=');
        const std::string name = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        // "loop=1" does not match and ends up as an unknown item.
        if (name == "loop" && equals == std::string::npos) {
            options.loop = true;
        } else if (name == "speed" && value == "max") {
            // 0 stands for no pacing. A typed speed=0 cannot be mistaken for it, being below the
            // limit of 0.01.
            options.speed = 0;
        } else if (name == "speed") {
            if (!ParseDecimal(value, options.speed) || options.speed < 0.01 || options.speed > 100) {
                throw ReplayError("KOROS_REPLAY_OPTIONS: speed=" + value +
                                  " is neither max nor a factor from 0.01 to 100");
            }
        } else if (name == "start") {
            // No lower bound is tested, because ParseDecimal admits no minus sign.
            if (!ParseDecimal(value, options.startSeconds) || options.startSeconds > 86400) {
                throw ReplayError("KOROS_REPLAY_OPTIONS: start=" + value +
                                  " is not a number of seconds from 0 to 86400");
            }
        } else {
            throw ReplayError("KOROS_REPLAY_OPTIONS: unknown item \"" + item +
                              "\" (known: loop, speed=<factor>|max, start=<seconds>)");
        }
    }
    return options;
}

std::vector<std::string> SplitReplayList(std::string_view text)
{
    return Split(text, ';');
}

} // namespace KorosPlatform::Replay
