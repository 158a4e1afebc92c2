/*
 * Makes error objects that own their domain and description strings: the factory hands one
 * reference of both to the error, and the destructor gives them back.
 */
#include "Platform/Foundation/NSError.h"

#include "Platform/Foundation/NSString.h"

NSError::NSError(long code) : m_code(code) {}

NSError::~NSError()
{
    if (m_domain) {
        m_domain->release();
    }
    if (m_description) {
        m_description->release();
    }
}

NSRef<NSError> NSError::errorWithDomain(const char* domain, long code, const char* description)
{
    auto* error = new NSError(code);
    // Null text becomes an empty string, because stringWithUTF8String answers null with null.
    error->m_domain = NSString::stringWithUTF8String(domain ? domain : "").detach();
    error->m_description = NSString::stringWithUTF8String(description ? description : "").detach();
    return NSRef<NSError>::adopt(error);
}
