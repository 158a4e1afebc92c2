#pragma once

#include <cstdint>
#include <string>

namespace KorosCapture {

struct RemuxOutcome {
    std::int64_t videoPackets = 0;
    std::int64_t audioPackets = 0;
    // The end of the last packet, in the file's time.
    double seconds = 0;
};

// Copies every whole packet of a Matroska file that may end in the middle of a cluster (a recording
// whose program was killed) into a new, finished Matroska file at `to`, with its real duration and an
// index. Raises CommandFailure when `from` cannot be read at all or `to` cannot be written.
RemuxOutcome RemuxMatroska(const std::string& from, const std::string& to);

} // namespace KorosCapture
