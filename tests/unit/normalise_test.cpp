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

// Whether a line, laid out, was longer than 80 columns and lost the rest.
TEST(NormaliseLine, TellsWhetherTheLineWasCut) {
    struct Case {
        std::string line;
        Layout layout;
        bool cut;
    };
    const Case cases[] = {
        {std::string(80, 'x'), Layout::dos_file, false},
        {std::string(81, 'x'), Layout::dos_file, true},
        {std::string(72, 'x') + "\t", Layout::dos_file, false},
        {std::string(73, 'x') + "\t", Layout::dos_file, true},  // the TAB's blanks pass 80
        {std::string(80, 'x'), Layout::linux_file, false},
        {std::string(81, 'x'), Layout::linux_file, true},
        {std::string(73, 'x') + "\t", Layout::linux_file, false},  // to the stop at column 80
        {std::string(80, 'x') + "\t", Layout::linux_file, true},
        {std::string(79, 'x') + "\x1b", Layout::linux_file, true},  // its caret form's second half
        {"", Layout::linux_file, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line) + (c.layout == Layout::dos_file ? " DOS" : ""));
        Text out;
        EXPECT_EQ(c.cut, normalise_into(c.line, 8, out, c.layout));
    }
}

// A Linux file's TAB moves to the next column that is a multiple of the width, as expand -t N
// does; the width is rounded as for a DOS file, and its errors are the same.
TEST(NormaliseLine, LinuxLineHasTabStops) {
    struct Case {
        std::string line;
        Number tab_width;
        std::string out;  // unused when error is set
        int error;
    };
    const Case cases[] = {
        {"int a;\t/* one */", 8, padded("int a;  /* one */"), no_error},
        {"int abcdef;\t/* two */", 8, padded("int abcdef;     /* two */"), no_error},
        {"\tx\ty", 8, padded("        x       y"), no_error},
        {"1234567\tx", 8, padded("1234567 x"), no_error},
        {"12345678\tx", 8, padded("12345678        x"), no_error},
        {"a\tbc\td", 4, padded("a   bc  d"), no_error},
        {"\t\t", 4, padded(""), no_error},
        {"a\tbc\td", 1, padded("a bc d"), no_error},
        {"a\tb", 2.5f, padded("a b"), no_error},    // rounds to 2
        {"a\tb", 3.5f, padded("a   b"), no_error},  // rounds to 4
        {"a\tb\t", 0, padded("ab"), no_error},      // rounds to 0: the TAB vanishes
        {"a\tb\t", -0.5f, padded("ab"), no_error},
        {"^\x01\tx", 8, padded("^^A     x"), no_error},  // a caret form is two columns
        {std::string(78, 'y') + "\tz", 8, std::string(78, 'y') + "  ", no_error},
        {std::string(20, '\t'), 8, std::string(80, ' '), no_error},
        {"x\t", 32767, std::string(1, 'x') + std::string(79, ' '), no_error},  // to column 32767
        {"\t\t", 20000, "", err::illegal_function_call},
        {"a\tb", -1, "", err::illegal_function_call},
        {"a b", -1, padded("a b"), no_error},
        {"a\tb", 40000, "", err::overflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line.substr(0, 30)) + " at " +
                     std::to_string(c.tab_width));
        Text out;
        EXPECT_EQ(c.error,
                  error_of([&] { normalise_into(c.line, c.tab_width, out, Layout::linux_file); }));
        if (c.error == no_error) {
            EXPECT_EQ(c.out, out.bytes());
        }
    }
}

// A Linux file's line shows every control byte but TAB, and 127, as its caret form: two
// characters, counted as two columns; the bytes of the upper half stay as they are.
TEST(NormaliseLine, LinuxLineShowsControlBytesAsCaretForms) {
    for (int byte = 0; byte < 256; ++byte) {
        if (byte == '\t') continue;
        SCOPED_TRACE(byte);
        const std::string raw = std::string("a") + static_cast<char>(byte) + "b";
        std::string shown = std::string("a") + static_cast<char>(byte) + "b";
        if (byte < 32) shown = std::string("a^") + static_cast<char>('@' + byte) + "b";
        if (byte == 127) shown = "a^?b";
        Text out;
        normalise_into(raw, 8, out, Layout::linux_file);
        EXPECT_EQ(padded(shown), out.bytes());
    }
    struct Case {
        std::string line;
        std::string out;
    };
    const Case cases[] = {
        {"\x1b@\x1b(B", padded("^[@^[(B")},  // nothing reaches the printer as a command
        {"ok\r", padded("ok^M")},            // a stray CR
        {std::string(79, 'x') + "\a", std::string(79, 'x') + "^"},  // cut inside a caret form
        {std::string(41, '\x01'),
         [] {  // 82 columns, cut at 80
             std::string carets;
             for (int i = 0; i < 40; ++i) carets += "^A";
             return carets;
         }()},
        {"\x85\xe0\xff", padded("\x85\xe0\xff")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        Text out;
        normalise_into(c.line, 8, out, Layout::linux_file);
        EXPECT_EQ(c.out, out.bytes());
    }
    // The carets count towards the longest text as the DOS expansion does.
    Text out;
    EXPECT_EQ(no_error, error_of([&] {
                  normalise_into(std::string(16383, '\x02'), 8, out, Layout::linux_file);
              }));
    EXPECT_EQ(err::illegal_function_call, error_of([&] {
                  normalise_into(std::string(16384, '\x02'), 8, out, Layout::linux_file);
              }));
}

}  // namespace
}  // namespace bifolix
