/*
 * Collects name=value pairs in a stream and puts the test name and build flavour in front when the
 * line is asked for.
 */
#include "support/Figures.h"

#include "support/StressScale.h"

#include <iomanip>
#include <iostream>
#include <utility>

namespace KorosStress {

Figures::Figures(std::string test)
    : m_test(std::move(test))
{
}

Figures& Figures::add(const std::string& name, std::int64_t value)
{
    // The leading space separates the pairs: test A with n of 3 gives "figures A [plain]: n=3" in
    // a plain build.
    m_values << ' ' << name << '=' << value;
    return *this;
}

Figures& Figures::add(const std::string& name, double value, int decimals)
{
    // With two decimals, 3.14159 is written as 3.14.
    m_values << ' ' << name << '=' << std::fixed << std::setprecision(decimals) << value;
    return *this;
}

Figures& Figures::add(const std::string& name, const std::string& value)
{
    m_values << ' ' << name << '=' << value;
    return *this;
}

std::string Figures::line() const
{
    return "figures " + m_test + " [" + BuildFlavour() + "]:" + m_values.str();
}

void Figures::print() const
{
    std::cout << line() << std::endl;
}

} // namespace KorosStress
