/*
 * Joins a session's observer list with its implementation name; observer callbacks receive the
 * session as this type.
 */
#pragma once

#include <Core/EventHandlerList.h>
#include <Interfaces/ICaptureSessionObserver.h>
#include <Interfaces/Koros.h>
#include <Pellix/Export.h>

#include <string>

namespace Koros {

class PELLIX_API ICaptureSessionObservable : public Core::EventHandlerList<ICaptureSessionObserver> {
public:
    virtual std::string GetImplName() const = 0;
};

} // namespace Koros
