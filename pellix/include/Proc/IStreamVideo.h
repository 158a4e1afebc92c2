#pragma once

#include <Conf/IFormatCodecVideo.h>
#include <Pellix/Export.h>
#include <Pellix/IRefCountable.h>

#include <string>

namespace Pellix::Proc {

// One consumer's video stream, obtained from a stream provider. Releasing the last handle detaches the
// consumer: once that release returns, its observer is not called again.
class PELLIX_API IStreamVideo : public virtual IRefCountable {
public:
    // The consumer name given when the stream was requested.
    virtual std::string GetName() const = 0;
    // The description the provider had when the stream was requested; never null.
    virtual SP<const Conf::IFormatCodecVideo> GetFormatCodec() const = 0;
    // True once the termination has been delivered; nothing is delivered after it.
    virtual bool IsTerminated() const = 0;
};

} // namespace Pellix::Proc
