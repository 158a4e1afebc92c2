#pragma once

#include <Interfaces/Koros.h>

namespace Koros {

// What a host consumer implements to receive one stream (D: Proc::IDataAudio or Proc::IDataVideo).
// Calls arrive one at a time, in capture order, on the capture queue of the medium; OnTerminate is the
// last call. The observer is not owned: it must stay valid until the stream's last handle is released.
template<class D>
class ICaptureStreamObserver {
public:
    virtual ~ICaptureStreamObserver() = default;
    virtual void OnFrame(const SP<const D>& frame) = 0;
    // A frame the platform dropped; it carries no time stamp or duration.
    virtual void OnFrameSkipped(const SP<const D>& frame) = 0;
    // A captured buffer that could not be turned into a frame.
    virtual void OnDecodeError() = 0;
    virtual void OnTerminate() = 0;
};

} // namespace Koros
