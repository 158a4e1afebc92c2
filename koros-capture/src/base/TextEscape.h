#pragma once

#include <string>
#include <string_view>

namespace KorosCapture {

// Device names and identifiers come from drivers and may hold anything. These make them safe to show.

// Printable text for a terminal: valid UTF-8 is kept; control characters (C0, DEL, C1) and bytes that
// are not valid UTF-8 become \n, \t, \r, \\ or \xHH, so the result is valid UTF-8 that cannot move the
// cursor or change the terminal's state.
std::string EscapeForTerminal(std::string_view text);

// EscapeForTerminal in double quotes, for naming user input in messages.
std::string Quoted(std::string_view text);

// The columns valid UTF-8 text takes on a terminal, as the C library's wcwidth counts them under a UTF-8
// locale: two for wide (CJK) characters, none for combining ones. Characters it does not know count one.
std::size_t DisplayWidth(std::string_view utf8);

// Text for HTML element content and attribute values.
std::string EscapeForHtml(std::string_view text);

} // namespace KorosCapture
