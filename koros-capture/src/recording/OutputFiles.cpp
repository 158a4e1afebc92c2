/*
 * Writes content under a ".part" name in one directory and renames it to the final name as a
 * separate last step. The constructor prepares the directory, takes the lock if asked and looks
 * for leftovers before anything is written. The private write method does the byte-level work for
 * replacing, appending and whole-file writing. m_committed lists the names whose temporaries the
 * destructor must leave alone, whether they were renamed or deliberately kept.
 */
#include "recording/OutputFiles.h"

#include "base/CommandFailure.h"
#include "base/TextEscape.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace KorosCapture {

namespace {

std::string Shown(const std::filesystem::path& path)
{
    return EscapeForTerminal(path.string());
}

std::string Listed(const std::vector<std::string>& paths)
{
    std::string list;
    for (const std::string& path : paths) {
        list += (list.empty() ? "" : ", ") + path;
    }
    return list;
}

// Stays in the same directory as the temporary, because rename cannot move a file between file
// systems; "a.mkv.part" gives "a.mkv.part.new".
std::filesystem::path ReplacementPath(const std::filesystem::path& temporary)
{
    return temporary.string() + ".new";
}

} // namespace

OutputFiles::OutputFiles(std::filesystem::path directory, std::vector<std::string> names, bool overwrite,
                         Access access, const std::string& unfinishedAdvice)
    : m_directory(std::move(directory))
    , m_names(std::move(names))
{
    if (m_directory.empty()) {
        m_directory = ".";
    }
    std::error_code error;
    // An existing directory is not an error here, so the outcome is judged by the error code and
    // by is_directory rather than by the return value.
    std::filesystem::create_directories(m_directory, error);
    if (error || !std::filesystem::is_directory(m_directory)) {
        const std::string reason = error ? error.message() : "it exists and is not a directory";
        throw CommandFailure("cannot create the output directory " + Shown(m_directory) + ": " + reason);
    }
    // Creating and renaming entries needs both write and search permission on the directory. The
    // leading :: is required because the parameter named access hides the POSIX function.
    if (::access(m_directory.c_str(), W_OK | X_OK) != 0) {
        throw CommandFailure("cannot write into " + Shown(m_directory) + ": " + std::strerror(errno));
    }
    // Locked before the checks below, so no other Exclusive command can add files between a check
    // and the first write. As a member, the lock outlives the destructor's body, which therefore
    // removes temporaries while still holding it.
    if (access == Access::Exclusive) {
        m_lock = std::make_unique<OutputFolderLock>(m_directory);
    }
    if (overwrite) {
        return;
    }
    std::vector<std::string> existing;
    std::vector<std::string> unfinished;
    for (const std::string& name : m_names) {
        // symlink_status does not follow links, so a dangling symbolic link also counts as an
        // existing file.
        if (std::filesystem::exists(std::filesystem::symlink_status(FinalPath(name)))) {
            existing.push_back(Shown(FinalPath(name)));
        }
        if (std::filesystem::exists(std::filesystem::symlink_status(TemporaryPath(name)))) {
            unfinished.push_back(Shown(TemporaryPath(name)));
        }
    }
    // Throwing from the constructor means the destructor never runs, so the leftovers found here
    // stay on disk.
    if (!unfinished.empty()) {
        throw CommandFailure(Listed(unfinished) + (unfinished.size() == 1 ? " is" : " are") +
                             " left by an earlier run that did not finish; " +
                             (unfinishedAdvice.empty() ? "" : unfinishedAdvice + ", ") + "--force deletes " +
                             (unfinished.size() == 1 ? "it" : "them"));
    }
    if (!existing.empty()) {
        throw CommandFailure(Listed(existing) + (existing.size() == 1 ? " already exists" : " already exist") +
                             "; use --force to overwrite");
    }
}

// Covers only the names given to the constructor; a temporary written under another name is not
// cleaned up here.
OutputFiles::~OutputFiles()
{
    for (const std::string& name : m_names) {
        if (std::find(m_committed.begin(), m_committed.end(), name) == m_committed.end()) {
            Discard(name);
        }
    }
}

std::filesystem::path OutputFiles::FinalPath(const std::string& name) const
{
    return m_directory / name;
}

std::filesystem::path OutputFiles::TemporaryPath(const std::string& name) const
{
    return m_directory / (name + ".part");
}

// Without append, a failed write or close removes the file; with append it stays, since it holds
// content from earlier calls. A size of 0 skips the loop and leaves an empty or unchanged file.
void OutputFiles::write(const std::filesystem::path& path, const char* data, std::size_t size, bool append)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (descriptor < 0) {
        throw CommandFailure("cannot create " + Shown(path) + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < size) {
        // The kernel may take fewer bytes than offered: if 4 of 10 are accepted, the next turn
        // offers the 6 bytes from data + 4.
        const ssize_t count = ::write(descriptor, data + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // Saved before close and remove can change errno. A count of 0 sets no errno, so it is
            // reported as a full disk.
            const int error = count < 0 ? errno : ENOSPC;
            ::close(descriptor);
            if (!append) {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
            }
            throw CommandFailure("cannot write " + Shown(path) + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(count);
    }
    // Some file systems report a delayed write error only at close, so the content counts as
    // written only once this succeeds.
    if (::close(descriptor) != 0) {
        const int error = errno;
        if (!append) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        throw CommandFailure("cannot write " + Shown(path) + ": " + std::strerror(error));
    }
}

void OutputFiles::ReplaceTemporary(const std::string& name, const std::string& content)
{
    const std::filesystem::path replacement = ReplacementPath(TemporaryPath(name));
    write(replacement, content.data(), content.size());
    std::error_code error;
    std::filesystem::rename(replacement, TemporaryPath(name), error);
    if (error) {
        throw CommandFailure("cannot move " + Shown(replacement) + " to " + Shown(TemporaryPath(name)) + ": " +
                             error.message());
    }
}

void OutputFiles::AppendTemporary(const std::string& name, const std::string& content)
{
    write(TemporaryPath(name), content.data(), content.size(), true);
}

void OutputFiles::WriteFile(const std::string& name, const std::string& content)
{
    write(TemporaryPath(name), content.data(), content.size());
    Commit(name);
}

void OutputFiles::WriteFile(const std::string& name, const std::vector<unsigned char>& content)
{
    write(TemporaryPath(name), reinterpret_cast<const char*>(content.data()), content.size());
    Commit(name);
}

void OutputFiles::Commit(const std::string& name)
{
    // Renaming replaces an existing final file in one step. If it fails, the name is not recorded
    // as committed, and the destructor will remove the temporary unless KeepTemporary is called
    // first.
    std::error_code error;
    std::filesystem::rename(TemporaryPath(name), FinalPath(name), error);
    if (error) {
        throw CommandFailure("cannot move " + Shown(TemporaryPath(name)) + " to " + Shown(FinalPath(name)) + ": " +
                             error.message());
    }
    m_committed.push_back(name);
}

void OutputFiles::KeepTemporary(const std::string& name)
{
    // Touches no file; being in this list is what makes the destructor skip the name.
    m_committed.push_back(name);
}

void OutputFiles::Discard(const std::string& name) noexcept
{
    // A missing file is the normal case for at least one of the two paths, so results are ignored.
    std::error_code ignored;
    std::filesystem::remove(TemporaryPath(name), ignored);
    std::filesystem::remove(ReplacementPath(TemporaryPath(name)), ignored);
}

} // namespace KorosCapture
