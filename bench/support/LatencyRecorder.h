#pragma once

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
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::int64_t> m_samples;
};

} // namespace KorosBench
