#pragma once

#include <Conf/SampleInfo.h>
#include <Pellix/Export.h>
#include <Pellix/IRefCountable.h>
#include <Proc/Timestamp.h>

#include <cstddef>
#include <cstdint>

namespace Pellix::Proc {

// A buffer of interleaved audio. The time stamp reads NO_TIMESTAMP until set.
class PELLIX_API IDataAudio : public virtual IRefCountable {
public:
    virtual void SetTimestamp(std::int64_t timestamp) = 0;
    virtual std::int64_t GetTimestamp() const = 0;
    virtual Conf::SampleInfo GetSampleInfo() const = 0;
    virtual const unsigned char* GetData() const = 0;
    virtual std::size_t GetSize() const = 0;
};

} // namespace Pellix::Proc
