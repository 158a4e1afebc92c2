#pragma once

#include <Interfaces/ICaptureStreamObserver.h>
#include <Interfaces/Koros.h>
#include <Interfaces/StreamTraits.h>

#include <string>

namespace Koros {

// Where a host consumer gets the media of one medium (T: Proc::IStreamAudio or Proc::IStreamVideo).
template<class T>
class IStreamProvider : public virtual IRefCountable {
public:
    using DataType = StreamData<T>;

    // A new stream that delivers to `observer` until its last handle is released; null when the
    // provider has no format-and-codec description yet or has been terminated.
    virtual SP<T> GetStream(const std::string& name, ICaptureStreamObserver<DataType>* observer) = 0;
    // True for a provider that delivers no captured media.
    virtual bool IsFake() const = 0;
};

} // namespace Koros
