#pragma once

#include <cstdio>
#include <string>

namespace KorosCapture {

// A line on stderr that is rewritten in place, shown only when wanted and stderr is a terminal.
class StatusLine {
public:
    explicit StatusLine(bool wanted);
    // Clears the line.
    ~StatusLine();

    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    bool Enabled() const noexcept { return m_enabled; }
    void Show(const std::string& text);
    void Clear();

private:
    bool m_enabled;
    bool m_shown = false;
};

} // namespace KorosCapture
