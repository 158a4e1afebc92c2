#pragma once

#include <Pellix/Export.h>
#include <Time/IChronometer.h>

#include <cstdint>

namespace Pellix::Time {

// Microseconds of CLOCK_MONOTONIC since its origin, so readings compare directly with the platform's
// presentation times. Safe from any thread.
class PELLIX_API MonotonicChronometer final : public IChronometer {
public:
    std::int64_t GetTime() const override;
};

} // namespace Pellix::Time
