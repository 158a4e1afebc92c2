#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace KorosCapture {

// The version of the JSON this program prints and writes (docs/json.md); raised when a key changes its
// meaning or goes away, not when one is added.
inline constexpr int JSON_SCHEMA_VERSION = 1;

// JSON text that is valid UTF-8 whatever the strings hold (invalid bytes become U+FFFD), with numbers
// that are not whole rounded to six decimals (microseconds of a second), which is all they carry.
std::string DumpJson(const nlohmann::json& value);

} // namespace KorosCapture
