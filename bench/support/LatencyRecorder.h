#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace KorosBench {

// Latency samples in nanoseconds, added from any thread, read once recording is over.
class LatencyRecorder {
public:
    void add(std::int64_t nanoseconds);
    std::size_t count() const;
    // The sample below which `fraction` of all samples lie (0 with no samples).
    double percentile(double fraction) const;
    // Drops the samples and makes room for `expected` more, so that adding them allocates nothing on
    // the thread being measured (its page faults are counted).
    void restart(std::size_t expected);

private:
    mutable std::mutex m_mutex;
    std::vector<std::int64_t> m_samples;
};

} // namespace KorosBench
