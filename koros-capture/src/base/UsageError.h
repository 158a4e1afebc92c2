#pragma once

#include <stdexcept>
#include <string>

namespace KorosCapture {

// The command line asks for something that cannot be done as written: exit status 2, with the
// command's usage line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace KorosCapture
