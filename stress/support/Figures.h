#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace KorosStress {

// The one line a stress test prints about what it tried:
//   figures <test> [<build>]: name=value name=value ...
// scripts and the README collect these lines by their "figures " prefix.
class Figures {
public:
    explicit Figures(std::string test);

    Figures& add(const std::string& name, std::int64_t value);
    Figures& add(const std::string& name, double value, int decimals);
    Figures& add(const std::string& name, const std::string& value);

    std::string line() const;
    // Writes the line to standard output, flushed, so it survives a later abort.
    void print() const;

private:
    std::string m_test;
    std::ostringstream m_values;
};

} // namespace KorosStress
