#pragma once

#include <Core/EventHandlerList.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/Koros.h>

#include <string>

namespace Koros {

class ICaptureSessionObservable : public Core::EventHandlerList<ICaptureSessionObserver> {
public:
    virtual std::string GetImplName() const = 0;
};

} // namespace Koros
