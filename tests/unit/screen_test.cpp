// The screen model cell by cell: the room rule, print zones, the pending
// wrap, scrolling, the acting bytes and colours.
#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/output.hpp"
#include "text/error.hpp"

namespace bifolix {
namespace {

// Records what the model reports, as a stream back end would see it.
class Recorder final : public ScreenBackEnd {
public:
    // The key line labels on row 25 are kept out of the log, so a test can compare the log with
    // the window's text alone.
    void glyphs_written(int row, int, std::string_view bytes, Attribute) override {
        if (row < 25) log += bytes;
    }
    void new_line() override { log += '\n'; }
    void window_scrolled(Attribute) override { ++scrolls; }
    void screen_cleared(Attribute) override { ++clears; }
    // Logged as the decimal code in angle brackets, so a form feed shows as <12> and can't be
    // mistaken for a glyph.
    void acting_byte(std::uint8_t b) override { log += "<" + std::to_string(b) + ">"; }
    std::string log;
    int scrolls = 0;
    int clears = 0;
};

// Output needs a printer beside the screen; this one fails the test as soon as a byte or a line
// end is sent to it.
class NoPrinter final : public ItemOutput {
public:
    int columns_used() const override { return 0; }
    std::optional<int> line_width() const override { return std::nullopt; }
    void put_byte(unsigned char) override { ADD_FAILURE() << "printer used"; }
    void line_end() override { ADD_FAILURE() << "printer used"; }
};

// The declaration order below matters: screen is built on recorder, and out on screen and printer,
// so each must come after what it refers to.
class ScreenTest : public ::testing::Test {
protected:
    // The row's text without its trailing blanks. For a blank row find_last_not_of gives npos, and
    // adding 1 wraps that to 0, so the result is empty.
    std::string row(int r) const {
        std::string s;
        for (int c = 1; c <= ConsoleScreen::columns; ++c)
            s += static_cast<char>(screen.cell(r, c).byte);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // Gets to the column by writing dots from column 1, not by a cursor move. Column 81 thus means
    // 80 dots written with the wrap still pending.
    void at_column(int column) {
        screen.move_cursor(screen.cursor_row(), 1);
        for (int c = 1; c < column; ++c) screen.put_byte('.');
    }
    void text(std::string_view t, ItemEnding e) { out.write_text(Text(t), e); }

    Recorder recorder;
    ConsoleScreen screen{25, recorder};
    NoPrinter printer;
    Output out{screen, printer};
};

// An item moves to a new row when it is longer than what is left of this one, unless it already
// starts at column 1. From column 70 there are 11 columns left, so 11 bytes end at column 81 and
// 12 start row 2. From column 5, 100 bytes fill row 2 and put 20 on row 3.
TEST_F(ScreenTest, RoomRuleMovesWholeItemsToANewRow) {
    struct Case {
        int column;
        std::size_t length;
        int row_after;
        int column_after;
    };
    const Case cases[] = {
        {70, 11, 1, 81},  // fits exactly: the wrap stays pending
        {70, 12, 2, 13},  // does not fit: starts on a new row, whole
        {1, 100, 2, 21},  // longer than a row: starts at column 1 and runs on
        {5, 100, 3, 21},  // at column 5 it first moves to a new row
        {1, 80, 1, 81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << " + " << c.length);
        screen.clear_screen();
        at_column(c.column);
        text(std::string(c.length, 'x'), ItemEnding::same_line);
        EXPECT_EQ(c.row_after, screen.cursor_row());
        EXPECT_EQ(c.column_after, screen.cursor_column());
    }
}

TEST_F(ScreenTest, NumberItemsCountTheirTrailingBlank) {
    at_column(77);  // 4 columns left: " 160 " needs 5
    out.write_number(160, ItemEnding::same_line);
    EXPECT_EQ(2, screen.cursor_row());
    EXPECT_EQ(" 160", row(2));
    // The first number's trailing blank and the second's leading blank both show, hence two blanks
    // between 160 and 53.
    out.write_integer(53, ItemEnding::line_end);
    EXPECT_EQ(" 160  53", row(2));
    // The minus sign takes the place of the leading blank.
    out.write_integer(-32768, ItemEnding::same_line);
    EXPECT_EQ("-32768", row(3));
}

TEST_F(ScreenTest, NextZone) {
    struct Case {
        int column;
        int column_after;
        int row_after;
    };
    // Zones are 14 columns wide and start at 1, 15, 29, 43 and 57. From column 57 on no further
    // zone fits in the row, so the cursor goes to column 1 of the next one; a pending wrap at 81
    // does the same and adds no extra row.
    const Case cases[] = {
        {1, 15, 1}, {2, 15, 1}, {15, 29, 1}, {56, 57, 1}, {57, 1, 2}, {70, 1, 2}, {81, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        screen.clear_screen();
        at_column(c.column);
        text("", ItemEnding::next_zone);
        EXPECT_EQ(c.row_after, screen.cursor_row());
        EXPECT_EQ(c.column_after, screen.cursor_column());
    }
    screen.clear_screen();
    // These 15 bytes leave the cursor at column 16, already inside the second zone, so the next
    // zone is the one at 29.
    text(" Fine del file ", ItemEnding::next_zone);
    EXPECT_EQ(29, screen.cursor_column());
}

// A full row leaves the cursor at column 81 of the same row, and the line end that follows uses up
// that wrap. The log therefore has a single newline after the 80 bytes.
TEST_F(ScreenTest, LineEndsAndThePendingWrap) {
    text(std::string(80, 'a'), ItemEnding::line_end);  // one row, no empty row after it
    text("", ItemEnding::line_end);                    // an empty row
    text("b", ItemEnding::line_end);
    EXPECT_EQ(std::string(80, 'a'), row(1));
    EXPECT_EQ("", row(2));
    EXPECT_EQ("b", row(3));
    EXPECT_EQ(4, screen.cursor_row());
    EXPECT_EQ(std::string(80, 'a') + "\n\nb\n", recorder.log);
}

TEST_F(ScreenTest, ScrollingKeepsTheLastRowsOfTheWindowAndLeavesRowTwentyFiveAlone) {
    screen.set_key_line(true);
    for (int i = 1; i <= 160; ++i)
        text(std::string(80, static_cast<char>('A' + i % 26)), ItemEnding::line_end);
    // Rows 1 to 23 hold the last 23 lines, 138 to 160, so row r shows line r + 137.
    for (int r = 1; r <= 23; ++r)
        EXPECT_EQ(std::string(80, static_cast<char>('A' + (r + 137) % 26)), row(r)) << r;
    EXPECT_EQ("", row(24));  // the cursor's row after the last line end
    EXPECT_EQ(24, screen.cursor_row());
    EXPECT_EQ('1', screen.cell(25, 1).byte);
    // The first 23 line ends only bring the cursor from row 1 to row 24; each of the other 137
    // scrolls.
    EXPECT_EQ(160 - 23, recorder.scrolls);
}

// The attribute is background times 16 plus foreground: 16 + 7 = 23 before the scroll, 32 + 4 = 36
// after it. Rows that move up keep the attribute they were written with.
TEST_F(ScreenTest, TheScrolledInRowTakesTheCurrentAttribute) {
    screen.set_colours(7, 1, 1);
    for (int i = 0; i < 23; ++i) text("x", ItemEnding::line_end);
    screen.set_colours(4, 2, 1);
    text("", ItemEnding::line_end);  // scrolls
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(36, screen.cell(24, c).attribute);
    EXPECT_EQ(23, screen.cell(22, 1).attribute);
}

TEST_F(ScreenTest, ActingBytes) {
    struct Case {
        std::string bytes;
        int row;
        int column;
        std::string row1;
        std::string row2;
    };
    // Tabs go to columns 9, 17 and so on, writing blanks. Byte 11 homes the cursor without
    // clearing; 28 to 31 move it right, left, up and down and leave the glyphs alone. The literals
    // are split because a hex escape would take a following letter such as d or b as another
    // digit.
    const Case cases[] = {
        {"a\tb", 1, 10, "a       b", ""},
        {"\t", 1, 9, "", ""},
        {std::string(79, 'x') + "\t", 1, 81, std::string(79, 'x'),
         ""},  // a blank then the pending wrap
        {"ab\rcd", 2, 3, "ab", "cd"},
        {"ab\ncd", 2, 3, "ab", "cd"},
        {"ab\r\ncd", 3, 3, "ab", ""},  // carriage return and line feed: two line ends
        {"abc\x0b"
         "d",
         1, 2, "dbc", ""},
        {"abc\x1d\x1d"
         "X",
         1, 3, "aXc", ""},
        {"a\x1c\x1c"
         "b",
         1, 5, "a  b", ""},
        {"\x1e\x1e"
         "a\x1f"
         "b",
         2, 3, "a", " b"},
        {"\x1b\x08", 1, 3, "\x1b\x08", ""},  // escape and backspace are glyphs
        {"a\a", 1, 2, "a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        screen.clear_screen();
        screen.put_bytes(c.bytes);
        EXPECT_EQ(c.row, screen.cursor_row());
        EXPECT_EQ(c.column, screen.cursor_column());
        EXPECT_EQ(c.row1, row(1));
        EXPECT_EQ(c.row2, row(2));
    }
}

// Left and right run on from one row to the next, but the corners at row 1, column 1 and row 24,
// column 80 hold the cursor, and no move scrolls.
TEST_F(ScreenTest, CursorMovesStopAtTheWindowEdges) {
    screen.move_cursor(24, 80);
    screen.put_byte(28);  // right from column 80 of row 24: stays
    EXPECT_EQ(24, screen.cursor_row());
    EXPECT_EQ(80, screen.cursor_column());
    screen.put_byte(31);  // down on row 24: no scrolling
    EXPECT_EQ(24, screen.cursor_row());
    screen.move_cursor(1, 1);
    screen.put_byte(29);
    screen.put_byte(30);
    EXPECT_EQ(1, screen.cursor_row());
    EXPECT_EQ(1, screen.cursor_column());
    screen.move_cursor(2, 1);
    screen.put_byte(29);  // left from column 1: column 80 of the row above
    EXPECT_EQ(1, screen.cursor_row());
    EXPECT_EQ(80, screen.cursor_column());
    screen.put_byte(28);  // and back
    EXPECT_EQ(2, screen.cursor_row());
    EXPECT_EQ(1, screen.cursor_column());
}

TEST_F(ScreenTest, FormFeedClearsAndDrawsTheKeyLine) {
    screen.set_colours(7, 1, 1);
    screen.set_key_line(true);
    screen.put_bytes(
        "abc\x0c"
        "de");
    EXPECT_EQ("de", row(1));
    EXPECT_EQ(1, screen.cursor_row());
    EXPECT_EQ(3, screen.cursor_column());
    // The labels stand 8 columns apart, so key 10 starts at column 73.
    EXPECT_EQ("1       2       3       4       5       6       7       8       9       10",
              row(25));
    screen.set_key_line(false);
    EXPECT_EQ("", row(25));
    // Only the form feed counts as a clear; switching the key line off blanks row 25 without one.
    EXPECT_EQ(1, recorder.clears);
    EXPECT_EQ("abc<12>de", recorder.log);
}

TEST_F(ScreenTest, SetColours) {
    struct Case {
        std::optional<int> fg, bg, border;
        int attribute;
    };
    // Foreground 31 is colour 15 plus 16, which sets the top bit: 0x80 + 15 = 0x8F. Background 9
    // keeps its low three bits, giving 1. The last case leaves the foreground out and so relies on
    // the 7 set by the case before it.
    const Case cases[] = {
        {7, 1, 1, 23},
        {4, 2, 1, 36},
        {16 + 15, 0, 0, 0x8F},
        {7, 9, 1, 0x17},
        {std::nullopt, 2, std::nullopt, 0x27},
    };
    for (const Case& c : cases) {
        screen.set_colours(c.fg, c.bg, c.border);
        EXPECT_EQ(c.attribute, screen.current_attribute());
    }
    screen.set_colours(7, 1, 1);
    // Foreground goes up to 31, background and border up to 15. A value outside raises error 5 and
    // must leave the attribute and the border as they were.
    for (auto [fg, bg, border] : {std::tuple{32, 1, 1}, {7, 16, 1}, {7, 1, 16}, {-1, 1, 1}}) {
        try {
            screen.set_colours(fg, bg, border);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(5, e.number());
        }
        EXPECT_EQ(23, screen.current_attribute());
        EXPECT_EQ(1, screen.border());
    }
    // Each argument may be left out, but not all three at once.
    EXPECT_THROW(screen.set_colours(std::nullopt, std::nullopt, std::nullopt), Error);
}

TEST_F(ScreenTest, ClearScreenBlanksEveryCellInTheCurrentAttribute) {
    screen.put_bytes("hello");
    screen.set_colours(7, 1, 1);
    screen.clear_screen();
    // Row 25 is included, though it lies below the scrolling window.
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) ASSERT_EQ((Cell{' ', 23}), screen.cell(r, c));
    EXPECT_EQ(1, screen.cursor_row());
    EXPECT_EQ(1, screen.cursor_column());
}

// Item 80 leaves the wrap pending and item 81, finding no room, starts row 2. After item 160 the
// wrap is pending again, so the line end goes to row 3 without an empty row between.
TEST_F(ScreenTest, PrinterTestZerosFillTwoRows) {
    for (int i = 0; i < 160; ++i) text("0", ItemEnding::same_line);
    EXPECT_EQ(std::string(80, '0'), row(1));
    EXPECT_EQ(std::string(80, '0'), row(2));
    text("", ItemEnding::line_end);
    EXPECT_EQ(3, screen.cursor_row());
    EXPECT_EQ(1, screen.cursor_column());
}

}  // namespace
}  // namespace bifolix
