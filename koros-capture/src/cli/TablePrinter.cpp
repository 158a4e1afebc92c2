/*
 * Collects rows of escaped cells and lays them out in two passes: the first finds each column's
 * width, the second pads to it. The header is stored as the first row, so it counts towards the
 * widths too.
 */
#include "cli/TablePrinter.h"

#include "base/TextEscape.h"

#include <algorithm>

namespace KorosCapture {

TablePrinter::TablePrinter(std::vector<std::string> header)
{
    AddRow(std::move(header));
}

void TablePrinter::AddRow(std::vector<std::string> cells)
{
    // Escaping comes before measuring, so the widths are those of the text that is printed.
    for (std::string& cell : cells) {
        cell = EscapeForTerminal(cell);
    }
    m_rows.push_back(std::move(cells));
}

std::string TablePrinter::Render() const
{
    std::vector<std::size_t> widths;
    for (const auto& row : m_rows) {
        // Rows may differ in length; a longer one adds columns that start at width 0.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));
        }
    }
    std::string out;
    for (const auto& row : m_rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) {
                // A cell 3 wide in a column 5 wide gets 5 - 3 + 2 = 4 spaces. The width is never
                // below the cell's own, so the subtraction cannot wrap.
                line.append(widths[column] - DisplayWidth(row[column]) + 2, ' ');
            }
        }
        // An empty last cell would otherwise leave the padding of the cell before it at the end of
        // the line.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + "\n";
    }
    return out;
}

} // namespace KorosCapture
