#pragma once

#include <optional>
#include <string>

namespace KorosCapture {

class ProgramLog;

// Options every command takes.
struct CommonOptions {
    // The back-end library; the default one beside the program when absent.
    std::optional<std::string> plugin;
    bool json = false;
    // Only errors on the terminal: no progress, status line or summary text.
    bool quiet = false;
    // The process's log, owned by the command line; null in tests that run a command alone.
    ProgramLog* log = nullptr;
};

} // namespace KorosCapture
