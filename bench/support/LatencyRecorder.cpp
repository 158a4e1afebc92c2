/*
 * Collects samples under a mutex and works out percentiles on a sorted copy, so the recorded order
 * stays untouched.
 */
#include "support/LatencyRecorder.h"

#include <algorithm>
#include <cmath>

namespace KorosBench {

void LatencyRecorder::add(std::int64_t nanoseconds)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.push_back(nanoseconds);
}

std::size_t LatencyRecorder::count() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples.size();
}

double LatencyRecorder::percentile(double fraction) const
{
    std::vector<std::int64_t> sorted;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        sorted = m_samples;
    }
    if (sorted.empty()) {
        return 0;
    }
    // Sorting happens after the lock is released, so add() is not held up by it.
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    // Nearest rank, counted from 1: with 5 samples and 0.5, ceil(2.5) = 3 picks index 2. The clamp
    // makes fraction 0 give the smallest sample.
    return static_cast<double>(sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1]);
}

void LatencyRecorder::restart(std::size_t expected)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Written once, so that the pages are there, not only reserved.
    m_samples.assign(expected, 0);
    // Clearing keeps the capacity, so the next `expected` additions do not reallocate.
    m_samples.clear();
}

} // namespace KorosBench
