#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace KorosCapture {

// The files one command writes. Each is written under a temporary name beside its final one and only
// renamed into place when complete, so a final name never holds a half-written file; the temporaries
// of files not committed are removed when this object goes away.
class OutputFiles {
public:
    // Creates the directory (and its parents). Raises CommandFailure when it cannot be created or
    // written, or when one of `names` already exists there and `overwrite` is false.
    OutputFiles(std::filesystem::path directory, std::vector<std::string> names, bool overwrite);
    ~OutputFiles();

    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    const std::filesystem::path& Directory() const noexcept { return m_directory; }
    std::filesystem::path FinalPath(const std::string& name) const;
    // Where `name` is written until it is committed.
    std::filesystem::path TemporaryPath(const std::string& name) const;

    // Writes `content` to the temporary file and commits it. Raises CommandFailure.
    void WriteFile(const std::string& name, const std::string& content);
    void WriteFile(const std::string& name, const std::vector<unsigned char>& content);
    // Renames the temporary file into place. Raises CommandFailure.
    void Commit(const std::string& name);
    // Removes the temporary file of `name` if there is one.
    void Discard(const std::string& name) noexcept;

private:
    void write(const std::string& name, const char* data, std::size_t size);

    std::filesystem::path m_directory;
    std::vector<std::string> m_names;
    std::vector<std::string> m_committed;
};

} // namespace KorosCapture
