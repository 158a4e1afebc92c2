#include <Exception.h>

#include <boost/stacktrace.hpp>

#include <string>

namespace Pellix {

std::string GetCallStack()
{
    // Frame 0 would be this function.
    return boost::stacktrace::to_string(boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1)));
}

} // namespace Pellix
