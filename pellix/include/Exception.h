#pragma once

#include <Pellix/Export.h>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Pellix {

// Root of the framework's exception family; no message of its own, everything is in the error information.
class PELLIX_API Exception : public virtual std::exception, public virtual boost::exception {
};

// The tag's own name is what boost prints in diagnostic information: "[Pellix::TagCallStack*] = ".
struct PELLIX_API TagCallStack;
using CallStackInfo = boost::error_info<TagCallStack, std::string>;

// The calling thread's call stack, one frame per line, with symbol names where the binary has them.
PELLIX_API std::string GetCallStack();

// A copy of `error` whose message is its message, a newline and the current call stack.
template<class E>
    requires std::is_base_of_v<std::logic_error, E> || std::is_base_of_v<std::runtime_error, E>
const E AddStack(const E& error)
{
    return E(std::string(error.what()) + "\n" + GetCallStack());
}

} // namespace Pellix
