#pragma once

#include <stdexcept>
#include <string>

namespace KorosCapture {

// A command that was asked for correctly but could not be carried out: exit status 1.
class CommandFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace KorosCapture
