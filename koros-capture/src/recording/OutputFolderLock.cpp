/*
 * Holds a non-blocking exclusive flock through a descriptor opened on the folder, from
 * construction until the destructor closes it.
 */
#include "recording/OutputFolderLock.h"

#include "base/CommandFailure.h"
#include "base/TextEscape.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace KorosCapture {

OutputFolderLock::OutputFolderLock(const std::filesystem::path& folder)
    : m_descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    const std::string shown = EscapeForTerminal(folder.string());
    if (m_descriptor < 0) {
        throw CommandFailure("cannot open " + shown + ": " + std::strerror(errno));
    }
    // The lock belongs to this particular open, so a second object for the same folder is refused
    // even within one process.
    if (::flock(m_descriptor, LOCK_EX | LOCK_NB) != 0) {
        // The destructor does not run after a throwing constructor, so the descriptor is closed
        // here, with errno saved first.
        const int error = errno;
        ::close(m_descriptor);
        if (error == EWOULDBLOCK) {
            throw CommandFailure("another koros-capture is writing into " + shown +
                                 " right now; wait for it or choose another folder");
        }
        throw CommandFailure("cannot lock " + shown + ": " + std::strerror(error));
    }
}

OutputFolderLock::~OutputFolderLock()
{
    ::close(m_descriptor);
}

} // namespace KorosCapture
