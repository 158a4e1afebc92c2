#pragma once

#include <optional>
#include <string>

namespace KorosCapture {

// Options every command takes.
struct CommonOptions {
    // The back-end library; the default one beside the program when absent.
    std::optional<std::string> plugin;
    bool json = false;
};

} // namespace KorosCapture
