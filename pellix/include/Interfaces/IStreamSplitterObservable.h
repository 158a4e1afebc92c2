/*
 * Holds a splitter's observer list and is itself counted, so a stream can keep its source alive
 * through a handle.
 */
#pragma once

#include <Core/EventHandlerList.h>
#include <Interfaces/IStreamSplitterObserver.h>
#include <Interfaces/Koros.h>

namespace Koros {

template<class T>
class IStreamSplitterObservable : public virtual IRefCountable,
                                  public virtual Core::EventHandlerList<IStreamSplitterObserver<T>, Core::SyncExecutePolicy> {
public:
    ~IStreamSplitterObservable() override = default;
};

} // namespace Koros
