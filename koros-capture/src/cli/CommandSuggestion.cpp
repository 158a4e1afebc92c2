/*
 * Finds the command a mistyped word most likely meant, by edit distance without regard to case.
 * Commands that begin with the word are preferred; if there are none, all are compared within a
 * limit. A tie gives no suggestion.
 */
#include "cli/CommandSuggestion.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace KorosCapture {

namespace {

char Lower(char c)
{
    // std::tolower is undefined for negative values other than EOF, hence the cast through
    // unsigned char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Levenshtein distance, case-insensitive.
std::size_t EditDistance(std::string_view from, std::string_view to)
{
    // Two rows of the distance table suffice. The first holds 0, 1, 2 and so on, the insertions
    // that build each prefix from nothing.
    std::vector<std::size_t> previous(to.size() + 1);
    std::iota(previous.begin(), previous.end(), 0);
    std::vector<std::size_t> current(to.size() + 1);
    for (std::size_t i = 1; i <= from.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (Lower(from[i - 1]) == Lower(to[j - 1]) ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // After the swap the finished row is in previous, which is why the result is read there.
        std::swap(previous, current);
    }
    return previous[to.size()];
}

bool BeginsWith(std::string_view text, std::string_view prefix)
{
    return prefix.size() <= text.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

} // namespace

std::optional<std::string> SuggestCommand(std::string_view typed, const std::vector<std::string>& commands)
{
    if (typed.empty()) {
        return std::nullopt;
    }
    // A word that begins commands means one of them; otherwise a third of the word may be mistyped, at
    // most three letters, beyond which it is another word.
    std::vector<std::string> candidates;
    std::copy_if(commands.begin(), commands.end(), std::back_inserter(candidates),
                 [typed](const std::string& command) { return BeginsWith(command, typed); });
    const bool begun = !candidates.empty();
    if (!begun) {
        candidates = commands;
    }
    // Three letters allow 3 / 3 + 1 = 2 edits, six or more allow 3.
    const std::size_t allowed = std::min<std::size_t>(3, typed.size() / 3 + 1);
    std::optional<std::string> nearest;
    std::size_t nearestDistance = 0;
    bool tied = false;
    for (const std::string& command : candidates) {
        const std::size_t distance = EditDistance(typed, command);
        // Beginnings are exempt: "rec" is 3 edits from record and 4 from recover, so record wins.
        if (!begun && distance > allowed) {
            continue;
        }
        if (!nearest || distance < nearestDistance) {
            nearest = command;
            nearestDistance = distance;
            tied = false;
        } else if (distance == nearestDistance) {
            tied = true;
        }
    }
    return tied ? std::nullopt : nearest;
}

} // namespace KorosCapture
