#pragma once

#include "recording/OutputFolderLock.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KorosCapture {

// The files one command writes. Each is written under a temporary name beside its final one and only
// renamed into place when complete, so a final name never holds a half-written file; the temporaries
// of files not committed are removed when this object goes away (a killed process leaves them for
// `recover`).
class OutputFiles {
public:
    enum class Access {
        Shared,
        // The folder is locked against other commands until this object goes away.
        Exclusive,
    };

    // Creates the directory (and its parents). Raises CommandFailure when it cannot be created or
    // written, when another command holds it (Exclusive), or when one of `names` or its temporary
    // already exists there and `overwrite` is false; `unfinishedAdvice` says what to do with temporaries
    // left by an earlier run.
    OutputFiles(std::filesystem::path directory, std::vector<std::string> names, bool overwrite,
                Access access = Access::Shared, const std::string& unfinishedAdvice = "");
    ~OutputFiles();

    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    const std::filesystem::path& Directory() const noexcept { return m_directory; }
    std::filesystem::path FinalPath(const std::string& name) const;
    // Where `name` is written until it is committed.
    std::filesystem::path TemporaryPath(const std::string& name) const;

    // Replaces the temporary file as a whole (through a file beside it, so a crash leaves the old or
    // the new content, never a mix). Raises CommandFailure.
    void ReplaceTemporary(const std::string& name, const std::string& content);
    // Adds `content` at the end of the temporary file. Raises CommandFailure.
    void AppendTemporary(const std::string& name, const std::string& content);
    // Writes `content` to the temporary file and commits it. Raises CommandFailure.
    void WriteFile(const std::string& name, const std::string& content);
    void WriteFile(const std::string& name, const std::vector<unsigned char>& content);
    // Renames the temporary file into place. Raises CommandFailure.
    void Commit(const std::string& name);
    // Leaves the temporary file of `name` where it is when this object goes away.
    void KeepTemporary(const std::string& name);
    // Removes the temporary file of `name` if there is one.
    void Discard(const std::string& name) noexcept;

private:
    void write(const std::filesystem::path& path, const char* data, std::size_t size, bool append = false);

    std::filesystem::path m_directory;
    std::unique_ptr<OutputFolderLock> m_lock;
    std::vector<std::string> m_names;
    std::vector<std::string> m_committed;
};

} // namespace KorosCapture
