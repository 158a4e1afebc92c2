#pragma once

#include <Pellix/Export.h>

#include <cstdint>

namespace Pellix::Time {

// A clock shared by std::shared_ptr; not reference counted.
class PELLIX_API IChronometer {
public:
    virtual ~IChronometer() = default;
    virtual std::int64_t GetTime() const = 0;
};

} // namespace Pellix::Time
