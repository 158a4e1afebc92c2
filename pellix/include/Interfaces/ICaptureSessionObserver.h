#pragma once

#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

#include <cstdint>

namespace Pellix::Proc {
class IStreamAudio;
class IStreamVideo;
} // namespace Pellix::Proc

namespace Koros {

template<class T>
class IStreamProvider;
class ICaptureSessionObservable;

// Called on the session's notification queue, or on the thread that runs or shuts the session down.
class PELLIX_API ICaptureSessionObserver {
public:
    enum ErrorType : std::int32_t {
        CONFIGURATION_ERROR = 0,
        RUNTIME_ERROR = 1,
    };

    virtual ~ICaptureSessionObserver() = default;
    // A provider is null when the session does not capture that medium.
    virtual void OnSessionStarted(const ICaptureSessionObservable* session,
                                  const SP<IStreamProvider<Proc::IStreamAudio>>& audio,
                                  const SP<IStreamProvider<Proc::IStreamVideo>>& video) = 0;
    virtual void OnSessionError(const ICaptureSessionObservable* session, ErrorType error) = 0;
    virtual void OnSessionStopped(const ICaptureSessionObservable* session) = 0;
};

} // namespace Koros
