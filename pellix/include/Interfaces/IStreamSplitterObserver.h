#pragma once

#include <Interfaces/Koros.h>
#include <Interfaces/StreamTraits.h>

namespace Koros {

// Registered with a stream splitter; called synchronously on the notifying thread, inside the
// splitter's notification pass.
template<class T>
class IStreamSplitterObserver {
public:
    using DataType = StreamData<T>;

    virtual ~IStreamSplitterObserver() = default;
    virtual void OnFrame(const SP<const DataType>& frame) = 0;
    virtual void OnFrameSkipped(const SP<const DataType>& frame) = 0;
    virtual void OnDecodeError() = 0;
    virtual void OnTerminate() = 0;
};

} // namespace Koros
