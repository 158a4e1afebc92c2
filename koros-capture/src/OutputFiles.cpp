/*
 * Guards the output names of one command: the constructor checks the directory and name clashes
 * before anything is written, data then goes to a .part file, and a rename publishes it. The list
 * of committed names ties the steps together, since the destructor removes the .part file of each
 * name missing from it. A caller that fills a temporary file itself has to close it and then call
 * Commit.
 */
#include "OutputFiles.h"

#include "CommandFailure.h"
#include "TextEscape.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace KorosCapture {

namespace {

std::string Shown(const std::filesystem::path& path)
{
    return EscapeForTerminal(path.string());
}

} // namespace

OutputFiles::OutputFiles(std::filesystem::path directory, std::vector<std::string> names, bool overwrite)
    : m_directory(std::move(directory))
    , m_names(std::move(names))
{
    // An empty path stands for the current directory, so the later checks and messages have a real
    // path to work with.
    if (m_directory.empty()) {
        m_directory = ".";
    }
    std::error_code error;
    std::filesystem::create_directories(m_directory, error);
    if (error || !std::filesystem::is_directory(m_directory)) {
        const std::string reason = error ? error.message() : "it exists and is not a directory";
        throw CommandFailure("cannot create the output directory " + Shown(m_directory) + ": " + reason);
    }
    // A directory that already exists gets this far even when it is read-only, so the right to add
    // entries is tested separately.
    if (::access(m_directory.c_str(), W_OK | X_OK) != 0) {
        throw CommandFailure("cannot write into " + Shown(m_directory) + ": " + std::strerror(errno));
    }
    std::vector<std::string> existing;
    for (const std::string& name : m_names) {
        // symlink_status does not follow links, so a dangling link also counts as existing.
        if (std::filesystem::exists(std::filesystem::symlink_status(FinalPath(name)))) {
            existing.push_back(Shown(FinalPath(name)));
        }
    }
    if (!existing.empty() && !overwrite) {
        std::string list;
        for (const std::string& path : existing) {
            list += (list.empty() ? "" : ", ") + path;
        }
        throw CommandFailure((existing.size() == 1 ? list + " already exists" : list + " already exist") +
                             "; use --force to overwrite");
    }
}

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

void OutputFiles::write(const std::string& name, const char* data, std::size_t size)
{
    const std::filesystem::path path = TemporaryPath(name);
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file) {
            throw CommandFailure("cannot create " + Shown(path) + ": " + std::strerror(errno));
        }
        file.write(data, static_cast<std::streamsize>(size));
        // Closing flushes the buffer, so a full disk may show only here; the check has to follow
        // the close and precede the rename.
        file.close();
        if (!file) {
            Discard(name);
            throw CommandFailure("cannot write " + Shown(path));
        }
    }
    Commit(name);
}

void OutputFiles::WriteFile(const std::string& name, const std::string& content)
{
    write(name, content.data(), content.size());
}

void OutputFiles::WriteFile(const std::string& name, const std::vector<unsigned char>& content)
{
    write(name, reinterpret_cast<const char*>(content.data()), content.size());
}

void OutputFiles::Commit(const std::string& name)
{
    std::error_code error;
    std::filesystem::rename(TemporaryPath(name), FinalPath(name), error);
    if (error) {
        throw CommandFailure("cannot move " + Shown(TemporaryPath(name)) + " to " + Shown(FinalPath(name)) + ": " +
                             error.message());
    }
    // Noted only after success: when the rename fails, the name is left to the destructor, which
    // removes its .part file.
    m_committed.push_back(name);
}

void OutputFiles::Discard(const std::string& name) noexcept
{
    std::error_code ignored;
    std::filesystem::remove(TemporaryPath(name), ignored);
}

} // namespace KorosCapture
