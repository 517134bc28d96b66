// The line editor in a real terminal (a pseudo-terminal read through libvterm): the
// terminal's key sequences, the cursor shapes, the key line, wrapping and scrolling
// entries, and the 255-byte limit as the screen and the bell show them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "harness.hpp"

namespace {

using e2e::ansi;
using e2e::menu_blank;
using e2e::program;
using e2e::trimmed;
using e2e::wait_for_menu;

constexpr int underline = 2;  // libvterm's VTERM_PROP_CURSORSHAPE_UNDERLINE
constexpr int block = 1;      // VTERM_PROP_CURSORSHAPE_BLOCK

const std::string menu_prompt = " Scegli il Comando ";
const std::string key_line =
    "1       2       3       4       5       6       7       8       9       10      ";

// The cell of byte `i` of an entry that starts at (row, column), as the wrap counts it.
std::pair<int, int> cell_of(int row, int column, std::size_t i) {
    const long linear = column - 1 + static_cast<long>(i);
    return {row + static_cast<int>(linear / 80), static_cast<int>(linear % 80) + 1};
}

// Waits until the menu's entry shows `text` as glyphs (trailing blanks do not show) with the cursor
// on the cell of `cursor`; the entry is short enough for row 15.
::testing::AssertionResult shows_entry(e2e::Terminal& t, const std::string& text,
                                       std::size_t cursor) {
    const std::string row = trimmed(menu_prompt + e2e::cp437_to_utf8(text));
    const auto [r, c] = cell_of(15, 20, cursor);
    if (t.wait_until(
            [&] { return t.row(15) == row && t.cursor().row == r && t.cursor().col == c; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wanted «" << row << "» with the cursor at " << r << ","
                                         << c << ", got cursor " << t.cursor() << "\n"
                                         << t.screen_text();
}

TEST(Editor, TerminalSequencesOfThePcKeys) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    struct Case {
        const char* name;
        std::string keys;
        std::string text;
        std::size_t cursor;
        int bells;
    };
    // Every case starts from an empty entry: Ctrl+U clears it without the Esc time-out.
    const Case cases[] = {
        {"Left xterm", "abc\x1b[D", "abc", 2, 0},
        {"Left application mode", "abc\x1bOD", "abc", 2, 0},
        {"Left Ctrl+]", "abc\x1d", "abc", 2, 0},
        {"Right xterm", "abc\x1b[D\x1b[D\x1b[C", "abc", 2, 0},
        {"Right application mode", "abc\x1bOD\x1bOD\x1bOC", "abc", 2, 0},
        {"Right Ctrl+\\", "abc\x1d\x1d\x1c", "abc", 2, 0},
        {"Right at the end types a blank", "ab\x1b[CX", "ab X", 4, 0},
        {"Home xterm", "abc\x1b[HX", "Xbc", 1, 0},
        {"Home application mode", "abc\x1bOHX", "Xbc", 1, 0},
        {"Home tmux", "abc\x1b[1~X", "Xbc", 1, 0},
        {"Home rxvt", "abc\x1b[7~X", "Xbc", 1, 0},
        {"Home Ctrl+K", "abc\x0bX", "Xbc", 1, 0},
        {"End xterm", "abc\x1b[H\x1b[FX", "abcX", 4, 0},
        {"End application mode", "abc\x1b[H\x1bOFX", "abcX", 4, 0},
        {"End tmux", "abc\x1b[H\x1b[4~X", "abcX", 4, 0},
        {"End rxvt", "abc\x1b[H\x1b[8~X", "abcX", 4, 0},
        {"End Ctrl+N", "abc\x1b[H\x0eX", "abcX", 4, 0},
        {"word left xterm", "ab  cd\x1b[1;5D", "ab  cd", 4, 0},
        {"word left rxvt", "ab  cd\x1bOd", "ab  cd", 4, 0},
        {"word left Ctrl+B twice", "ab  cd\x02\x02", "ab  cd", 0, 0},
        {"word right xterm", "ab  cd\x1b[H\x1b[1;5C", "ab  cd", 4, 0},
        {"word right rxvt", "ab  cd\x1b[H\x1bOc", "ab  cd", 4, 0},
        {"word right Ctrl+F twice", "ab  cd\x1b[H\x06\x06", "ab  cd", 6, 0},
        {"insert after a word move", "ab  cd\x1b[1;5D\x1b[2~XY", "ab  XYcd", 6, 0},
        {"overwrite after a word move", "ab  cd\x1b[1;5DXY", "ab  XY", 6, 0},
        {"Ins as Ctrl+R", "abc\x1b[H\x12X", "Xabc", 1, 0},
        {"Ins then Left overwrites", "abc\x1b[2~\x1b[DX", "abX", 3, 0},
        {"Del", "abc\x1b[H\x1b[3~", "bc", 0, 0},
        {"Del at the end", "abc\x1b[3~", "abc", 3, 0},
        {"Ctrl+End xterm", "abcd\x1b[D\x1b[D\x1b[1;5F", "ab", 2, 0},
        {"Ctrl+End rxvt", "abcd\x1b[D\x1b[D\x1b[8^", "ab", 2, 0},
        {"Ctrl+End Ctrl+E", "abcd\x1b[D\x1b[D\x05", "ab", 2, 0},
        {"Backspace 127", "abc\x7f", "ab", 2, 0},
        {"Backspace 8 at 0", "abc\x1b[H\x08", "bc", 0, 0},
        {"Tab", "ab\tX", "ab      X", 9, 0},
        {"bell keys",
         "\x1b[A\x1b[B\x1b[5~\x1b[6~\x1b[1;5H\x1b[5;5~\x1b[6;5~\x1b[Z\x1b"
         "a\x1b"
         "1\x1b-\x1b[1;2P\x07\x0c\x1e\x1f",
         "", 0, 16},
        {"control bytes that type", "\x01\x04\x0f\x10\x11\x13\x16\x1a",
         "\x01\x04\x0f\x10\x11\x13\x16\x1a", 8, 0},
        {"accented letters typed as UTF-8", "\xc3\xa0\xc3\xa8", "\x85\x8a", 2, 0},
        {"a character code page 437 lacks", "\xe2\x82\xac", "", 0, 1},
        {"silent keys",
         "\x1bOP\x1b[24~\x1b[E\x1bOE"
         "a",
         "a", 1, 0},
    };
    int all_bells = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A state no case ends in, so each wait below sees this case's keys done.
        t.type("\x15#");
        ASSERT_TRUE(shows_entry(t, "#", 1));
        const int bells = t.bells();
        t.type("\x15" + c.keys);
        EXPECT_TRUE(shows_entry(t, c.text, c.cursor));
        EXPECT_TRUE(t.wait_until([&] { return t.bells() == bells + c.bells; }, 1000))
            << t.bells() - bells;
        all_bells += c.bells;
    }
    t.settle(100);
    EXPECT_EQ(all_bells, t.bells());
}

TEST(Editor, CursorShapeFollowsTheInsertSwitch) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    EXPECT_EQ(underline, t.cursor().shape);
    struct Step {
        const char* keys;
        std::string text;
        std::size_t cursor;
        int shape;
    };
    const Step steps[] = {
        {"\x1b[2~", "", 0, block},            // Ins
        {"ab", "ab", 2, block},               // typing keeps insert mode
        {"\t", "ab      ", 8, block},         // so does Tab
        {"\x7f", "ab     ", 7, block},        // and Backspace
        {"\x1b[D", "ab     ", 6, underline},  // Left switches it off
        {"\x12", "ab     ", 6, block},        // Ctrl+R is Ins
        {"X", "ab    X ", 7, block},
        {"\x1b[H", "ab    X ", 0, underline},     // Home switches it off
        {"\x1b[2~\x1b[3~", "b    X ", 0, block},  // Del keeps it
        {"\x1b[2~", "b    X ", 0, underline},     // a second Ins
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::PrintToString(std::string(s.keys)));
        t.type(s.keys);
        EXPECT_TRUE(t.wait_until([&] { return t.cursor().shape == s.shape; })) << t.cursor();
        EXPECT_TRUE(shows_entry(t, s.text, s.cursor));
        EXPECT_TRUE(t.cursor().visible);
    }
    // Return with insert mode on: the next entry (the file name) starts in overwrite.
    t.type("\x1b[2~\r");
    ASSERT_TRUE(t.wait_for_row(17, " File ?")) << t.screen_text();
    EXPECT_TRUE(t.wait_until([&] { return t.cursor().shape == underline; })) << t.cursor();
    EXPECT_EQ((e2e::CursorState{17, 10, true, underline, t.cursor().blink}), t.cursor());
}

TEST(Editor, CursorShapesOnTheLinuxConsole) {
    // The Linux console takes its own sequences for the shapes: 2 underline, 4 lower half.
    e2e::Terminal t(program({{"TERM", "linux"}}));
    wait_for_menu(t);
    const auto sent = [&](std::string_view bytes) {
        return t.raw_output().find(bytes) != std::string::npos;
    };
    EXPECT_TRUE(sent("\x1b[?2c"));
    t.type("\x1b[2~");
    EXPECT_TRUE(t.wait_until([&] { return sent("\x1b[?4c"); }))
        << testing::PrintToString(t.raw_output());
    EXPECT_FALSE(sent("\x1b[3 q") || sent("\x1b[1 q"));  // no DECSCUSR
    t.type("\x03");
    ASSERT_EQ(0, t.wait_exit());
    const std::string out = t.raw_output();
    EXPECT_GT(out.rfind("\x1b[?0c"), out.rfind("\x1b[?4c"));  // the default shape at the end
}

TEST(Editor, KeyLineOnTheLastRow) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    t.type("ab");
    ASSERT_TRUE(shows_entry(t, "ab", 2));
    t.type("\x14");  // Ctrl+T
    ASSERT_TRUE(t.wait_until([&] { return t.row_raw(25) == key_line; })) << t.screen_text();
    for (int c = 1; c <= 80; ++c) {
        EXPECT_EQ(ansi[7], t.cell(25, c).fg) << c;
        EXPECT_EQ(ansi[1], t.cell(25, c).bg) << c;
    }
    // The entry is as it was, and it goes on where it stood.
    EXPECT_TRUE(shows_entry(t, "ab", 2));
    t.type("c");
    EXPECT_TRUE(shows_entry(t, "abc", 3));

    t.type("\x14");
    ASSERT_TRUE(t.wait_for_row(25, "")) << t.screen_text();
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(menu_blank, t.cell(25, c)) << c;
    EXPECT_TRUE(shows_entry(t, "abc", 3));

    // While it is on, clearing the screen draws it again.
    t.type("\x14");
    ASSERT_TRUE(t.wait_until([&] { return t.row_raw(25) == key_line; }));
    t.type(std::string(1, '\x15') + "5");  // Ctrl+U, then 5
    ASSERT_TRUE(shows_entry(t, "5", 1));
    t.type("\r");
    ASSERT_TRUE(t.wait_for_row(15, " Scegli il Comando")) << t.screen_text();
    t.settle(100);
    EXPECT_EQ(key_line, t.row_raw(25)) << t.screen_text();
    EXPECT_EQ(" Bifolix per Canon BJC 610  by Tarvo, v.1.0", t.row(4));
    for (int r = 16; r <= 24; ++r) EXPECT_EQ("", t.row(r)) << r;
    EXPECT_TRUE(shows_entry(t, "", 0));
}

TEST(Editor, EscClearsTheEntryAndItsCells) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    const std::string text = "abcdefghij";
    t.type(text);
    ASSERT_TRUE(shows_entry(t, text, 10));
    t.type("\x1b");  // alone: taken as Esc once the time-out has passed
    ASSERT_TRUE(shows_entry(t, "", 0));
    for (int c = 20; c <= 30; ++c) EXPECT_EQ(menu_blank, t.cell(15, c)) << c;
    t.type("x\r");  // the entry is empty, not only its cells
    ASSERT_TRUE(t.wait_for_row(17, " File ?")) << t.screen_text();
    EXPECT_EQ(" Scegli il Comando x", t.row(15));
    // Ctrl+C from the start of an entry: the end of the run is written after the whole entry.
    t.type("abc\x1b[H");
    ASSERT_TRUE(t.wait_until([&] { return t.row(17) == " File ?  abc" && t.cursor().col == 10; }));
    t.type("\x03");
    ASSERT_EQ(0, t.wait_exit());
    EXPECT_EQ(" File ?  abc*Interruzione*", t.row(17));
}

// A row of the entry: the prompt and the entry's bytes from 80-column cuts.
std::vector<std::string> entry_rows(const std::string& prompt, const std::string& text) {
    const std::string line = prompt + text;
    std::vector<std::string> rows;
    for (std::size_t at = 0; at < line.size() || rows.empty(); at += 80)
        rows.push_back(trimmed(line.substr(at, 80)));
    if (line.size() % 80 == 0) rows.push_back("");  // the cursor's row after a full one
    return rows;
}

std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
    return s;
}

TEST(Editor, AnEntryWrapsToTheNextRow) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    // 61 bytes fill the row from column 20; the cursor goes on to the next row at once.
    t.type(digits(61));
    ASSERT_TRUE(t.wait_until([&] { return t.cursor().row == 16 && t.cursor().col == 1; }))
        << t.cursor();
    EXPECT_EQ(menu_prompt + digits(61), t.row(15));
    t.type("abcdefghi");
    const std::string text = digits(61) + "abcdefghi";
    ASSERT_TRUE(t.wait_until([&] { return t.cursor().row == 16 && t.cursor().col == 10; }))
        << t.cursor();
    const std::vector<std::string> rows = entry_rows(menu_prompt, text);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(rows[0], t.row(15));
    EXPECT_EQ(rows[1], t.row(16));

    // Back from column 1 goes to column 80 of the row above.
    t.type(std::string(9, '\x1d'));
    ASSERT_TRUE(t.wait_until([&] { return t.cursor().row == 16 && t.cursor().col == 1; }))
        << t.cursor();
    t.type("\x1b[D");
    ASSERT_TRUE(t.wait_until([&] { return t.cursor().row == 15 && t.cursor().col == 80; }))
        << t.cursor();
    // Deleting there moves the rest of the entry back over the wrap.
    t.type("\x1b[3~");
    ASSERT_TRUE(t.wait_for_row(16, "bcdefghi")) << t.screen_text();
    EXPECT_EQ(menu_prompt + digits(60) + "a", t.row(15));
    EXPECT_EQ(menu_blank, t.cell(16, 9));

    // Esc blanks both rows.
    t.type("\x1b");
    ASSERT_TRUE(shows_entry(t, "", 0));
    EXPECT_EQ("", t.row(16));
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(menu_blank, t.cell(16, c)) << c;

    // Return from the first row: the output goes on below the entry's last row.
    t.type(digits(70) + "\x1b[H");
    ASSERT_TRUE(t.wait_until([&] { return t.cursor().row == 15 && t.cursor().col == 20; }));
    t.type("\r");
    ASSERT_TRUE(t.wait_for_row(18, " File ?")) << t.screen_text();
    EXPECT_EQ(menu_prompt + digits(61), t.row(15));
    EXPECT_EQ(digits(70).substr(61), t.row(16));
    EXPECT_EQ("", t.row(17));
}

TEST(Editor, AnEntryScrollsAtTheBottomOfThePrintWindow) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    // Two redos of the TAB value bring its prompt to row 24.
    t.type(
        "\x14"
        "9\r");
    ASSERT_TRUE(t.wait_for_row(18, " Nuovo Valore TAB ?")) << t.screen_text();
    t.type("x\r");
    ASSERT_TRUE(t.wait_for_row(21, " Nuovo Valore TAB ?")) << t.screen_text();
    t.type("y\r");
    ASSERT_TRUE(t.wait_until([&] {
        return t.row(24) == " Nuovo Valore TAB ?" && t.cursor().row == 24;
    })) << t.screen_text();
    ASSERT_EQ(22, t.cursor().col);

    // 59 bytes reach column 80: the window scrolls for the cursor at once.
    const std::string prompt = " Nuovo Valore TAB ?  ";
    t.type(digits(59));
    ASSERT_TRUE(t.wait_until([&] { return t.cursor().row == 24 && t.cursor().col == 1; }))
        << t.cursor();
    EXPECT_EQ(prompt + digits(59), t.row(23));
    EXPECT_EQ("", t.row(24));
    EXPECT_EQ("Ricominciare da capo", t.row(22));
    EXPECT_EQ(" Nuovo Valore TAB ?  x", t.row(17));
    t.type("abcdefghijk");
    ASSERT_TRUE(t.wait_for_row(24, "abcdefghijk")) << t.screen_text();
    EXPECT_EQ(24, t.cursor().row);
    EXPECT_EQ(12, t.cursor().col);
    // The key line stays below the window.
    EXPECT_EQ(key_line, t.row_raw(25));
    // The entry's start moved up with the scroll.
    t.type("\x1b[HZ");
    ASSERT_TRUE(t.wait_until([&] { return t.row(23) == prompt + "Z" + digits(59).substr(1); }))
        << t.screen_text();
    EXPECT_EQ(23, t.cursor().row);
    EXPECT_EQ(23, t.cursor().col);
    // A second wrap scrolls again; the entry's rows stay whole.
    t.type("\x0e" + std::string(80, 'w'));
    const std::string text = "Z" + digits(59).substr(1) + "abcdefghijk" + std::string(80, 'w');
    const std::vector<std::string> rows = entry_rows(prompt, text);
    ASSERT_EQ(3u, rows.size());
    ASSERT_TRUE(t.wait_until([&] { return t.row(24) == rows[2]; })) << t.screen_text();
    EXPECT_EQ(rows[0], t.row(22));
    EXPECT_EQ(rows[1], t.row(23));
    EXPECT_EQ(24, t.cursor().row);
    EXPECT_EQ(12, t.cursor().col);
    EXPECT_EQ(key_line, t.row_raw(25));
}

TEST(Editor, TheEntryHoldsAtMost255Bytes) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    const auto at = [&](std::size_t n) {
        const auto [r, c] = cell_of(15, 20, n);
        return t.wait_until(
            [&, r = r, c = c] { return t.cursor().row == r && t.cursor().col == c; });
    };
    const auto shown = [&](const std::string& text) {
        const std::vector<std::string> rows = entry_rows(menu_prompt, text);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (t.row(15 + static_cast<int>(i)) != rows[i]) return false;
        }
        return true;
    };
    std::string text(240, 'x');
    t.type(text);  // typed ahead, placed in groups of 16
    ASSERT_TRUE(at(240)) << t.cursor();
    ASSERT_TRUE(shown(text)) << t.screen_text();
    EXPECT_EQ(0, t.bells());

    // A burst of 20: the first 16 would pass 255 and are refused whole with one bell;
    // the 4 after them are a group of their own.
    t.type("ABCDEFGHIJKLMNOPqrst");
    text += "qrst";
    ASSERT_TRUE(at(244)) << t.cursor() << "\n" << t.screen_text();
    EXPECT_TRUE(shown(text)) << t.screen_text();
    EXPECT_EQ(1, t.bells());

    // A burst that would pass 255 is refused whole, with one bell.
    t.type(std::string(12, 'y'));
    ASSERT_TRUE(t.wait_until([&] { return t.bells() == 2; }, 2000)) << t.bells();
    t.settle(100);
    EXPECT_TRUE(shown(text)) << t.screen_text();
    EXPECT_TRUE(at(244));

    t.type(std::string(11, 'z'));
    text += std::string(11, 'z');
    ASSERT_TRUE(at(255)) << t.cursor();
    EXPECT_TRUE(shown(text)) << t.screen_text();
    // A 256th byte rings the bell and is not shown, in overwrite and in insert mode.
    for (const char* keys : {"!", "\x1b[H\x1b[2~!"}) {
        SCOPED_TRACE(keys);
        const int bells = t.bells();
        t.type(keys);
        ASSERT_TRUE(t.wait_until([&] { return t.bells() == bells + 1; }, 2000)) << t.bells();
        t.settle(100);
        EXPECT_TRUE(shown(text)) << t.screen_text();
    }
    EXPECT_EQ(4, t.bells());
    // Return hands over all 255 bytes: not a command, so the file command asks its name.
    t.type("\r");
    ASSERT_TRUE(t.wait_for_row(20, " File ?")) << t.screen_text();
}

}  // namespace
