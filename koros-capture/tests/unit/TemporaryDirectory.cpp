/*
 * Creates a uniquely named directory under the test temporary folder and deletes it recursively on
 * destruction.
 */
#include "TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace KorosCapture::Testing {

TemporaryDirectory::TemporaryDirectory()
{
    std::string pattern = (std::filesystem::path(testing::TempDir()) / "koros-capture-XXXXXX").string();
    // Replaces the X's in place, so the path is stored afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // Takes removal errors, so the destructor does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace KorosCapture::Testing
