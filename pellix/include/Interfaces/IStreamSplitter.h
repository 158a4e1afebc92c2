/*
 * Takes in one medium's frames, drops, decode errors, format description and end of capture.
 */
#pragma once

#include <Interfaces/Koros.h>
#include <Interfaces/StreamTraits.h>

namespace Koros {

// The view a capture output pushes its media into.
template<class T>
class IStreamSplitter : public virtual IRefCountable {
public:
    using DataType = StreamData<T>;
    using FormatCodecType = StreamFormatCodec<T>;

    virtual void SetFrame(const SP<const DataType>& frame) = 0;
    virtual void NotifySkipped(const SP<const DataType>& frame) = 0;
    virtual void NotifyDecodeError() = 0;
    // Needed before streams can be requested: StreamSplitter's GetStream returns null while no
    // description is set.
    virtual void SetFormatCodec(const SP<const FormatCodecType>& codec) = 0;
    virtual void Terminate() = 0;
};

} // namespace Koros
