// The line normaliser as one table: each file line and TAB width against the
// 80-character line it becomes, or the error number it raises.
#include "twoup/normalise.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support.hpp"
#include "text/error.hpp"

namespace bifolix {
namespace {

using namespace std::string_literals;

using support::error_of;
using support::no_error;

std::string padded(const std::string& line) { return line + std::string(80 - line.size(), ' '); }

TEST(NormaliseLine, ExpandsTabsAndMakesEightyCharacters) {
    struct Case {
        std::string name;
        std::string line;
        Number tab_width;
        std::string out;  // unused when error is set
        int error;
    };
    std::string eighty;
    for (char c = '!'; eighty.size() < 80; ++c) eighty += c;
    const std::string tabs20(20, '\t');
    const std::string long_line(32765, 'x');  // with its TAB, the longest line a file gives
    const Case cases[] = {
        {"empty", "", 8, padded(""), no_error},
        {"81 loses the last", eighty + "Z", 8, eighty, no_error},
        {"exactly 80", eighty, 8, eighty, no_error},
        {"tab at 8", "a\tb", 8, padded("a        b"), no_error},
        {"tab at 8 anywhere", "\tabc\t", 8, padded("        abc        "), no_error},
        {"tab at 0", "a\tb\t", 0, padded("ab"), no_error},
        {"tab at 0.5", "a\tb\t", 0.5f, padded("ab"), no_error},
        {"tab at -0.5", "a\tb\t", -0.5f, padded("ab"), no_error},
        {"tab at 2.5", "a\tb", 2.5f, padded("a  b"), no_error},
        {"tab at 3.5", "a\tb", 3.5f, padded("a    b"), no_error},
        {"20 tabs at 8", tabs20, 8, std::string(80, ' '), no_error},
        {"tab cut at 80", std::string(78, 'y') + "\tz", 8, std::string(78, 'y') + "  ", no_error},
        {"control and high bytes", "\f\n\a\x1b\b\x85\xff", 8, padded("\f\n\a\x1b\b\x85\xff"),
         no_error},
        {"tab at -1", "a\tb", -1, "", err::illegal_function_call},
        {"tab at -0.6", "\t", -0.6f, "", err::illegal_function_call},
        {"no tab at -1", "a b", -1, padded("a b"), no_error},
        {"tab at 40000", "a\tb", 40000, "", err::overflow},
        {"tab at -40000", "a\tb", -40000, "", err::overflow},
        {"no tab at 40000", "ab", 40000, padded("ab"), no_error},
        {"one tab at 32767", "\t", 32767, std::string(80, ' '), no_error},
        {"two tabs at 20000", "\t\t", 20000, "", err::illegal_function_call},
        {"text before a full tab", "x\t", 32767, "", err::illegal_function_call},
        {"text after a full tab", "\tx", 32767, "", err::illegal_function_call},
        {"longest line, tab at 2", long_line + "\t", 2, std::string(80, 'x'), no_error},
        {"longest line, tab at 3", long_line + "\t", 3, "", err::illegal_function_call},
        {"tab inside the longest line", "\t" + long_line, 3, "", err::illegal_function_call},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState state;
        state.tab_width = c.tab_width;
        state.line_text = Text(c.line);
        EXPECT_EQ(c.error, error_of([&] { normalise_line(state); }));
        if (c.error == no_error) {
            EXPECT_EQ(c.out, state.line_text.bytes());
        }
    }
}

}  // namespace
}  // namespace bifolix
