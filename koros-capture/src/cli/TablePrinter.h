#pragma once

#include <string>
#include <vector>

namespace KorosCapture {

// A plain text table with a header row; cells are escaped for the terminal and padded to the widest
// cell of their column. The last column is not padded.
class TablePrinter {
public:
    explicit TablePrinter(std::vector<std::string> header);

    void AddRow(std::vector<std::string> cells);
    std::string Render() const;

private:
    std::vector<std::vector<std::string>> m_rows;
};

} // namespace KorosCapture
