/*
 * Throws a C++ exception whose full text joins the name and the reason as "name: reason".
 */
#include "Platform/Foundation/NSException.h"

#include <utility>

// m_what is built from the two members, so they must be declared before it.
NSException::NSException(std::string name, std::string reason)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_what(m_name + ": " + m_reason)
{
}

void NSException::raise(const char* name, const char* reason)
{
    throw NSException(name ? name : NSGenericException, reason ? reason : "");
}
