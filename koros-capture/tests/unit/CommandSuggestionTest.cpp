/*
 * Runs typed words through SuggestCommand against a fixed list of command names and compares the
 * answer with the command meant, or with nullopt where no suggestion is due.
 */
#include "cli/CommandSuggestion.h"

#include <gtest/gtest.h>

namespace KorosCapture {
namespace {

const std::vector<std::string> COMMANDS = {"devices", "settings", "watch", "record", "recover", "snapshot", "help"};

struct Typed {
    const char* typed;
    std::optional<std::string> meant;
};

class CommandSuggestionTest : public testing::TestWithParam<Typed> {};

TEST_P(CommandSuggestionTest, NamesTheCommandMeantOrNone)
{
    EXPECT_EQ(SuggestCommand(GetParam().typed, COMMANDS), GetParam().meant) << GetParam().typed;
}

// "rec" begins both record and recover; record is three letters longer and recover four, so record
// wins. "S" begins settings and snapshot, both eight letters long, so neither does. "RECORD" shows
// that case is ignored.
INSTANTIATE_TEST_SUITE_P(Words, CommandSuggestionTest,
                         testing::Values(
                             // Begins two commands: the nearer of them.
                             Typed{"rec", "record"}, Typed{"recov", "recover"},
                             // Begins one.
                             Typed{"snap", "snapshot"}, Typed{"se", "settings"},
                             // Typos.
                             Typed{"devicse", "devices"}, Typed{"recrod", "record"}, Typed{"wacth", "watch"},
                             Typed{"RECORD", "record"}, Typed{"setting", "settings"},
                             // Another word altogether, or nothing to go on.
                             Typed{"dance", std::nullopt}, Typed{"x", std::nullopt}, Typed{"", std::nullopt},
                             // Begins two equally near.
                             Typed{"S", std::nullopt}));

} // namespace
} // namespace KorosCapture
