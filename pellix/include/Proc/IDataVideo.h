#pragma once

#include <Conf/FrameInfo.h>
#include <Pellix/Export.h>
#include <Pellix/IRefCountable.h>
#include <PixFmt.h>
#include <Proc/Plane.h>
#include <Proc/Timestamp.h>

#include <cstdint>

namespace Pellix::Proc {

// One video frame. Time stamp and duration read NO_TIMESTAMP until set.
class PELLIX_API IDataVideo : public virtual IRefCountable {
public:
    virtual void SetTimestamp(std::int64_t timestamp) = 0;
    virtual std::int64_t GetTimestamp() const = 0;
    virtual void SetDuration(std::int64_t duration) = 0;
    virtual std::int64_t GetDuration() const = 0;
    virtual PixFmt GetPixelFormat() const = 0;
    virtual Conf::FrameInfo GetFrameInfo() const = 0;
    // Raise std::out_of_range for an index outside [0, GetPlaneCount()).
    virtual Details::PlaneTemplate<false> GetPlane(int index) = 0;
    virtual Details::PlaneTemplate<true> GetPlane(int index) const = 0;
    virtual int GetPlaneCount() const = 0;
};

} // namespace Pellix::Proc
