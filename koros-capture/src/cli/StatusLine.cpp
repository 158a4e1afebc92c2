/*
 * Keeps one stderr line current with carriage returns and erase sequences, while m_shown records
 * whether Clear or the destructor has anything to wipe.
 */
#include "cli/StatusLine.h"

#include <unistd.h>

namespace KorosCapture {

StatusLine::StatusLine(bool wanted)
    : m_enabled(wanted && ::isatty(STDERR_FILENO) == 1)
{
}

StatusLine::~StatusLine()
{
    Clear();
}

void StatusLine::Show(const std::string& text)
{
    if (!m_enabled) {
        return;
    }
    // Erasing after the text removes the tail of a longer earlier one.
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    m_shown = true;
}

void StatusLine::Clear()
{
    if (m_shown) {
        std::fprintf(stderr, "\r\x1b[K");
        std::fflush(stderr);
        m_shown = false;
    }
}

} // namespace KorosCapture
