/*
 * Writes a JSON value as indented text by walking it recursively and appending to one string.
 * Filled objects and arrays are laid out here and floating-point numbers formatted here; the rest,
 * empty containers included, goes to the library's dump.
 */
#include "base/JsonText.h"

#include <charconv>
#include <cmath>

namespace KorosCapture {

namespace {

// nlohmann::json prints some doubles with all 17 digits (1.0151809999999999), so numbers that are not
// whole are written here, rounded to microseconds, in the shortest form that reads back the same.
void WriteJson(const nlohmann::json& value, int depth, std::string& out)
{
    const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<std::size_t>(depth) * 2, ' ');
    if (value.is_number_float()) {
        // 1.0151809999999999 times 1e6 rounds to 1015181, which gives 1.015181.
        const double rounded = std::round(value.get<double>() * 1e6) / 1e6;
        // JSON has no NaN or infinity. This also catches a value so large that the multiplication
        // overflows.
        if (!std::isfinite(rounded)) {
            out += "null";
            return;
        }
        char text[32];
        const auto [end, error] = std::to_chars(text, text + sizeof text, rounded);
        out.append(text, error == std::errc() ? end : text);
    } else if (value.is_object() && !value.empty()) {
        out += "{\n";
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            // Dumping the key as a JSON string quotes and escapes it; the replace handler keeps
            // invalid UTF-8 from throwing.
            out += (first ? "" : ",\n") + indent + nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ": ";
            WriteJson(item, depth + 1, out);
            first = false;
        }
        out += "\n" + closing + "}";
    } else if (value.is_array() && !value.empty()) {
        out += "[\n";
        bool first = true;
        for (const nlohmann::json& item : value) {
            out += (first ? "" : ",\n") + indent;
            WriteJson(item, depth + 1, out);
            first = false;
        }
        out += "\n" + closing + "]";
    } else {
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

} // namespace

std::string DumpJson(const nlohmann::json& value)
{
    std::string out;
    WriteJson(value, 0, out);
    return out + "\n";
}

} // namespace KorosCapture
