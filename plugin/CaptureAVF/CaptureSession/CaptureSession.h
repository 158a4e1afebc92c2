#pragma once

#include <Exception.h>
#include <Interfaces/CaptureSessionInitializer.h>
#include <Interfaces/ICaptureSession.h>

#include <boost/throw_exception.hpp>

#include <stdexcept>

namespace Koros::AVF {

// Stand-in until capture sessions exist: the session factory can be registered, but calling it fails
// loudly instead of returning an empty handle the host might mistake for a session.
class CaptureSession {
public:
    static SP<ICaptureSession> Create(const CaptureSessionInitializer& /*initializer*/)
    {
        BOOST_THROW_EXCEPTION(Pellix::AddStack(std::logic_error("AVF capture sessions are not available yet")));
    }
};

} // namespace Koros::AVF
