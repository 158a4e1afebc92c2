/*
 * Carries a failure as a name for telling kinds apart and a reason for people to read, deriving
 * from std::exception so that generic C++ handlers catch it too.
 */
#pragma once

#include "Platform/PlatformExport.h"

#include <exception>
#include <string>

// The platform's exception. Not a platform object: it is thrown and caught by value.
class KOROS_PLATFORM_API NSException : public std::exception {
public:
    NSException(std::string name, std::string reason);

    const std::string& name() const noexcept { return m_name; }
    const std::string& reason() const noexcept { return m_reason; }
    // "<name>: <reason>"
    const char* what() const noexcept override { return m_what.c_str(); }

    [[noreturn]] static void raise(const char* name, const char* reason);

private:
    std::string m_name;
    std::string m_reason;
    // Stored as a member because what() returns a pointer into it, which is valid only while this
    // exception object lives.
    std::string m_what;
};

inline constexpr const char* NSGenericException = "NSGenericException";
inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* NSRangeException = "NSRangeException";
inline constexpr const char* NSInternalInconsistencyException = "NSInternalInconsistencyException";
