#pragma once

#include <filesystem>

namespace KorosCapture {

// An exclusive lock on an output folder for as long as this object lives, so that two commands never
// write the same files. It is a flock on the folder itself: nothing is left behind, and the kernel lets go
// of it when the process dies, however it dies.
class OutputFolderLock {
public:
    // Raises CommandFailure when the folder cannot be opened or another process holds its lock.
    explicit OutputFolderLock(const std::filesystem::path& folder);
    ~OutputFolderLock();

    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;

private:
    int m_descriptor = -1;
};

} // namespace KorosCapture
