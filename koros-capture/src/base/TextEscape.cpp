#include "base/TextEscape.h"

#include <array>
#include <clocale>
#include <cstdint>
#include <cwchar>

#include <locale.h>
#include <wchar.h>

namespace KorosCapture {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one (overlong forms,
// surrogates and values above U+10FFFF are invalid).
std::size_t ValidSequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    static constexpr std::array<std::uint32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void AppendHexEscape(std::string& out, unsigned char value)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[value >> 4];
    out += digits[value & 0x0F];
}

} // namespace

std::string EscapeForTerminal(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = ValidSequenceLength(text, i);
        if (length == 0) {
            AppendHexEscape(out, lead);
            ++i;
            continue;
        }
        if (length == 1) {
            switch (lead) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (lead < 0x20 || lead == 0x7F) {
                    AppendHexEscape(out, lead);
                } else {
                    out += static_cast<char>(lead);
                }
            }
            ++i;
            continue;
        }
        // C1 controls (U+0080..U+009F) are two-byte sequences C2 80..C2 9F; some terminals obey them.
        const unsigned char second = static_cast<unsigned char>(text[i + 1]);
        if (length == 2 && lead == 0xC2 && second < 0xA0) {
            AppendHexEscape(out, lead);
            AppendHexEscape(out, second);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string Quoted(std::string_view text)
{
    return "\"" + EscapeForTerminal(text) + "\"";
}

namespace {

// glibc's built-in UTF-8 locale, whatever the user's own; made once, never freed.
locale_t Utf8Locale()
{
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// Makes `locale` the calling thread's for its lifetime.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale)
        : m_previous(locale != static_cast<locale_t>(nullptr) ? ::uselocale(locale) : static_cast<locale_t>(nullptr))
    {
    }
    ~ThreadLocale()
    {
        if (m_previous != static_cast<locale_t>(nullptr)) {
            ::uselocale(m_previous);
        }
    }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    const locale_t m_previous;
};

// A code point this C library's tables do not know (assigned in a later Unicode, or not yet): the
// ideographic planes 2 and 3 are wide as a whole by Unicode's East Asian Width, assigned or not; elsewhere
// one column, a single replacement box.
std::size_t UnknownToTheCLibrary(wchar_t character)
{
    return character >= 0x20000 && character <= 0x3FFFD ? 2 : 1;
}

} // namespace

std::size_t DisplayWidth(std::string_view utf8)
{
    const ThreadLocale locale(Utf8Locale());
    std::size_t width = 0;
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < utf8.size()) {
        wchar_t character = 0;
        const std::size_t length = std::mbrtowc(&character, utf8.data() + i, utf8.size() - i, &state);
        if (length == 0 || length > utf8.size() - i) {
            // A NUL or a byte that is not UTF-8: one column, as an escape would take at least.
            state = std::mbstate_t{};
            ++width;
            ++i;
            continue;
        }
        const int columns = ::wcwidth(character);
        width += columns >= 0 ? static_cast<std::size_t>(columns) : UnknownToTheCLibrary(character);
        i += length;
    }
    return width;
}

std::string EscapeForHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace KorosCapture
