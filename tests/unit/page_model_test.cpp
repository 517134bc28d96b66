// The page model as tables: a byte stream in, pages of glyphs out (character, position, cell,
// style, paper), and the paper chosen from the settings.
#include "escp/page_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace bifolix {
namespace {

using Bytes = std::string;  // as the device receives them

const Bytes esc = "\x1b";
const Bytes setup =
    "\x1b@\x1bM\x1b\x0f\x1b"
    "0\r\n";  // the program's set-up sequence

class Pages final : public PageSink {
public:
    void page_done(const Page& page) override { pages.push_back(page); }
    std::vector<Page> pages;
};

// The pages of one job.
std::vector<Page> print(const Bytes& bytes, const Paper& paper = a4_paper) {
    Pages sink;
    PageModel model(paper, sink);
    model.feed(bytes);
    model.end_job();
    return sink.pages;
}

// The glyphs of a one-page job.
std::vector<Glyph> glyphs_of(const Bytes& bytes) {
    const auto pages = print(bytes);
    if (pages.size() != 1) {
        ADD_FAILURE() << pages.size() << " pages";
        return {};
    }
    return pages[0].glyphs;
}

std::string chars(const std::vector<Glyph>& glyphs) {
    std::string s;
    for (const Glyph& g : glyphs) s += static_cast<char>(g.byte);
    return s;
}

// The characters of a one-page job as they stand.
std::string text_of(const Bytes& bytes) { return chars(glyphs_of(bytes)); }

// The page's text as rows of a grid of `cell` by `line` units; blanks where nothing printed.
std::vector<std::string> rows_of(const Page& page, int cell, int line) {
    std::vector<std::string> rows;
    for (const Glyph& g : page.glyphs) {
        const auto row = static_cast<std::size_t>(g.y / line);
        const auto column = static_cast<std::size_t>(g.x / cell);
        if (rows.size() <= row) rows.resize(row + 1);
        if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
        rows[row][column] = static_cast<char>(g.byte);
    }
    return rows;
}

std::string repeated(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// 160 characters: the column's last digit, so a wrap shows where it happened.
std::string numbered_line() {
    std::string s;
    for (int i = 0; i < 160; ++i) s += static_cast<char>('0' + i % 10);
    return s;
}

TEST(PageModel, SetupSequenceFits160ColumnsAt8LinesAnInch) {
    const auto pages = print(setup + numbered_line() + "\r\n" + numbered_line() + "\r\n");
    ASSERT_EQ(1u, pages.size());
    const auto& g = pages[0].glyphs;
    ASSERT_EQ(320u, g.size());
    // The set-up sequence's own line end leaves the first line empty.
    EXPECT_EQ((Glyph{0, 45, 18, 45, '0', 0}), g[0]);
    EXPECT_EQ((Glyph{159 * 18, 45, 18, 45, '9', 0}), g[159]);
    EXPECT_EQ((Glyph{0, 90, 18, 45, '0', 0}), g[160]);
    EXPECT_EQ(line_length_units, g[159].x + g[159].width);
    EXPECT_EQ((std::vector<std::string>{"", numbered_line(), numbered_line()}),
              rows_of(pages[0], 18, 45));
}

TEST(PageModel, WithoutSetupEachLineWrapsAt80) {
    const auto pages = print(numbered_line() + "\r\n" + numbered_line() + "\r\n");
    ASSERT_EQ(1u, pages.size());
    const std::string half = numbered_line().substr(0, 80);
    EXPECT_EQ((std::vector<std::string>{half, half, half, half}), rows_of(pages[0], 36, 60));
    EXPECT_EQ((Glyph{0, 60, 36, 60, '0', 0}), pages[0].glyphs[80]);
}

TEST(PageModel, Pitch) {
    struct Case {
        Bytes before;
        int width;  // of the cell of the "A" that follows
    };
    const Case cases[] = {
        {"", 36},
        {esc + "P", 36},
        {esc + "M", 30},
        {esc + "g", 24},
        {"\x0f", 21},
        {esc + "\x0f", 21},
        {esc + "M\x0f", 18},
        {esc + "g\x0f", 24},  // no condensed 15 cpi
        {esc + "g\x0f" + esc + "P", 21},
        {"\x0f\x12", 36},
        {esc + "M" + esc + "\x0f\x12", 30},
        {esc + "W\x01", 72},
        {esc + "W1", 72},
        {esc + "M" + esc + "W\x01", 60},
        {esc + "W\x01" + esc + "W0", 36},
        {esc + "W\x02", 36},
        {esc + "!" + Bytes(1, '\x01'), 30},
        {esc + "!\x04", 21},
        {esc + "!\x05", 18},
        {esc + "! ", 72},
        {esc + "g" + esc + "!" + Bytes(1, '\0'), 36},
        {esc + "M\x0f" + esc + "@", 36},
        {"\x0e", 72},
        {"\x0e\r", 72},
        {"\x0e\x14", 36},
        {"\x0e\n", 36},
        {esc + "\x0e" + esc + "W0", 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        const auto g = glyphs_of(c.before + "A");
        ASSERT_EQ(1u, g.size());
        EXPECT_EQ(c.width, g[0].width);
        EXPECT_EQ(0, g[0].x);
    }
}

TEST(PageModel, LineSpacing) {
    struct Case {
        Bytes before;
        int spacing;  // the second line's top, and each glyph's height
    };
    const Case cases[] = {
        {"", 60},
        {esc + "0", 45},
        {esc + "0" + esc + "2", 60},
        {esc + "1", 35},
        {esc + "3\x1e", 60},
        {esc + "3\x07", 14},
        {esc + "A\x0c", 72},
        {esc + "0" + esc + "@", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        const auto g = glyphs_of(c.before + "A\r\nB");
        ASSERT_EQ(2u, g.size());
        EXPECT_EQ(0, g[0].y);
        EXPECT_EQ(c.spacing, g[1].y);
        EXPECT_EQ(c.spacing, g[1].height);
        EXPECT_EQ(0, g[1].x);
    }
}

TEST(PageModel, Styles) {
    using namespace glyph_style;
    struct Case {
        Bytes before;
        std::uint8_t style;
    };
    const Case cases[] = {
        {"", 0},
        {esc + "E", bold},
        {esc + "E" + esc + "F", 0},
        {esc + "4", italic},
        {esc + "4" + esc + "5", 0},
        {esc + "-\x01", underline},
        {esc + "-1" + esc + "-0", 0},
        {esc + "-\x05", 0},
        {esc + "G", double_strike},
        {esc + "G" + esc + "H", 0},
        {esc + "!\xd8", bold | italic | underline | double_strike},
        {esc + "E" + esc + "!" + Bytes(1, '\0'), 0},
        {esc + "E" + esc + "4" + esc + "@", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        const auto g = glyphs_of(c.before + "A");
        ASSERT_EQ(1u, g.size());
        EXPECT_EQ(c.style, g[0].style);
    }
    // An underlined blank is a glyph, so that the line shows under it; a plain one is not.
    EXPECT_EQ("A B", text_of(esc + "-\x01" + "A B"));
    EXPECT_EQ("AB", text_of("A B"));
    EXPECT_EQ(72, glyphs_of("A B")[1].x);
}

TEST(PageModel, ControlCodes) {
    struct Case {
        Bytes bytes;
        std::string text;
        std::vector<int> x;
        std::vector<int> y;
    };
    const Case cases[] = {
        {"AB\rC", "ABC", {0, 36, 0}, {0, 0, 0}},   // CR: overprint
        {"AB\nC", "ABC", {0, 36, 0}, {0, 0, 60}},  // LF returns to the left margin
        {"AB\vC", "ABC", {0, 36, 0}, {0, 0, 60}},  // VT without tabs: a line feed
        {"AB\bC", "ABC", {0, 36, 36}, {0, 0, 0}},  // BS: one cell back
        {"\bA", "A", {0}, {0}},                    // never past the left margin
        {"\x0e"
         "A\bB",
         "AB",
         {0, 0},
         {0, 0}},                                      // a double-width cell back
        {"A\tB\tC", "ABC", {0, 288, 576}, {0, 0, 0}},  // HT: every 8 columns of 10 cpi
        {esc + "M\x0f" + "A\tB", "AB", {0, 288}, {0, 0}},
        {"AB\x18"
         "C",
         "C",
         {72},
         {0}},  // CAN: the buffer's text goes
        {"AB\rC\x18"
         "D",
         "ABD",
         {0, 36, 36},
         {0, 0, 0}},  // ... since the last CR
        {"AB\x7f"
         "C",
         "AC",
         {0, 36},
         {0, 0}},  // DEL: the last character goes
        {"A B\x7f\x7f"
         "C",
         "AC",
         {0, 36},
         {0, 0}},
        {"A\r\x7f"
         "B",
         "AB",
         {0, 0},
         {0, 0}},  // nothing in the buffer
        {Bytes("\0\x01\x07\x10\x11\x13\x1a\x1c\x1f", 9) + "A", "A", {0}, {0}},
        {"\x80\xb3\xff", "\x80\xb3\xff", {0, 36, 72}, {0, 0, 0}},  // code page 437 glyphs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const auto g = glyphs_of(c.bytes);
        EXPECT_EQ(c.text, text_of(c.bytes));
        ASSERT_EQ(c.x.size(), g.size());
        for (std::size_t i = 0; i < g.size(); ++i) {
            EXPECT_EQ(c.x[i], g[i].x) << i;
            EXPECT_EQ(c.y[i], g[i].y) << i;
        }
    }
    // A tab stop at the right margin is taken (the next character wraps); one past it is not.
    auto g = glyphs_of(repeated('x', 79) + "\tA");
    EXPECT_EQ((Glyph{0, 60, 36, 60, 'A', 0}), g.back());
    g = glyphs_of(esc + "Q\x4b" + repeated('x', 73) + "\tA");
    EXPECT_EQ((Glyph{73 * 36, 0, 36, 60, 'A', 0}), g.back());
}

TEST(PageModel, Margins) {
    struct Case {
        Bytes bytes;
        std::vector<std::string> rows;  // at 10 cpi, 1/6 inch
    };
    const Case cases[] = {
        {esc + "l\x05" + "AB", {"     AB"}},
        {esc + "Q\x03" + "ABCDE", {"ABC", "DE"}},
        {esc + "l\x02" + esc + "Q\x05" + "ABCDE\r\nF", {"  ABC", "  DE", "  F"}},
        // Text on the line before the command is dropped.
        {"XY" + esc + "l\x02" + "AB", {"  AB"}},
        // Beyond the 8 inches, or closer than one double-width character: ignored.
        {esc + "Q\x51" + repeated('A', 81), {repeated('A', 80), "A"}},
        {esc + "Q\x50" + repeated('A', 81), {repeated('A', 80), "A"}},
        {esc + "l\x4f" + "A", {"A"}},
        {esc + "l\x4e" + "AB", {repeated(' ', 78) + "AB"}},
        {esc + "l\x4e" + "ABC", {repeated(' ', 78) + "AB", repeated(' ', 78) + "C"}},
        // The margins are columns of the pitch in force when they are set.
        {esc + "M" + esc + "l\x06" + esc + "P" + "A", {"     A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const auto pages = print(c.bytes);
        ASSERT_EQ(1u, pages.size());
        EXPECT_EQ(c.rows, rows_of(pages[0], 36, 60));
    }
}

// `n` lines, each its number's last digit.
Bytes lines(int n) {
    Bytes s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10) + Bytes("\r\n");
    return s;
}

TEST(PageModel, PagesEndAtFormFeedAndAtTheBottom) {
    struct Case {
        Bytes bytes;
        Paper paper;
        std::vector<std::size_t> glyphs;  // on each page
    };
    const Case cases[] = {
        {"A\fB", a4_paper, {1, 1}},
        {"A\f", a4_paper, {1}},
        {"A\f\fB", a4_paper, {1, 0, 1}},  // a blank sheet between
        // 1/6 inch lines: 67 fit the printable area of A4, 63 that of Letter.
        {lines(67) + "X", a4_paper, {67, 1}},
        {lines(66) + "X", a4_paper, {67}},
        {lines(63) + "X", letter_paper, {63, 1}},
        {lines(62) + "X", letter_paper, {63}},
        {lines(200), letter_paper, {63, 63, 63, 11}},
        // Page length in lines of the spacing in force, or in inches.
        {esc + "C\x0a" + lines(12), a4_paper, {10, 2}},
        {esc + "C" + Bytes(1, '\0') + "\x01" + lines(7), a4_paper, {6, 1}},
        {esc + "C" + Bytes(1, '\0') + "\x17" + lines(70), a4_paper, {67, 3}},  // 23 inches: ignored
        {esc + "C\x0a" + esc + "@" + lines(12), a4_paper, {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const auto pages = print(c.bytes, c.paper);
        std::vector<std::size_t> counts;
        for (const Page& p : pages) {
            counts.push_back(p.glyphs.size());
            EXPECT_EQ(c.paper, p.paper);
        }
        EXPECT_EQ(c.glyphs, counts);
        if (pages.size() > 1 && !pages[1].glyphs.empty()) {
            EXPECT_EQ(0, pages[1].glyphs[0].y);
            EXPECT_EQ(0, pages[1].glyphs[0].x);
        }
    }
}

// A full sheet as the program sends it after the set-up sequence: the header, an empty line,
// the empty line before the pages, 80 lines of both pages, the form feed.
Bytes sheet(int number) {
    Bytes s = "File notes.txt  Pagina n." + std::to_string(number) + "\r\n\r\n\r\n";
    for (int i = 0; i < 80; ++i) s += numbered_line() + "\r\n";
    return s + "\f";
}

TEST(PageModel, AFullSheetFitsOnePageOfEitherPaper) {
    for (const Paper& paper : {a4_paper, letter_paper}) {
        SCOPED_TRACE(paper.name);
        const auto pages = print(setup + sheet(1) + sheet(2), paper);
        ASSERT_EQ(2u, pages.size());
        const auto first = rows_of(pages[0], 18, 45);
        ASSERT_EQ(84u, first.size());
        EXPECT_EQ("File notes.txt  Pagina n.1", first[1]);
        EXPECT_EQ(numbered_line(), first[83]);
        const auto second = rows_of(pages[1], 18, 45);
        ASSERT_EQ(83u, second.size());
        EXPECT_EQ("File notes.txt  Pagina n.2", second[0]);
        EXPECT_EQ(numbered_line(), second[82]);
    }
}

TEST(PageModel, EscAtResetsTheModesNotThePage) {
    const auto pages = print(esc + "M\x0f" + esc + "0" + esc + "E" + esc + "l\x05" + "A\r\n" + esc +
                             "@" + "B\r\nC");
    ASSERT_EQ(1u, pages.size());
    const auto& g = pages[0].glyphs;
    ASSERT_EQ(3u, g.size());
    EXPECT_EQ((Glyph{5 * 18, 0, 18, 45, 'A', glyph_style::bold}), g[0]);
    EXPECT_EQ((Glyph{0, 45, 36, 60, 'B', 0}), g[1]);
    EXPECT_EQ((Glyph{0, 105, 36, 60, 'C', 0}), g[2]);
}

TEST(PageModel, EveryCommandTakesExactlyItsParameters) {
    const Bytes nul(1, '\0');
    const Bytes cases[] = {
        esc + "K\x03" + nul + "abc",  // counted data, 8-dot graphics
        esc + "L\x02" + nul + "ab",
        esc + "Y\x01" + nul + "a",
        esc + "Z" + nul + nul,
        esc + "K\x01\x01" + repeated('a', 257),  // nL + 256 nH
        esc + "*" + nul + "\x02" + nul + "ab",   // bit image: 1, 3 or 6 bytes a column
        esc + "*\x27\x02" + nul + "abcdef",
        esc + "*\x48\x01" + nul + "abcdef",
        esc + "^" + nul + "\x02" + nul + "abcd",  // 9-dot columns: 2 bytes each
        esc + "(c\x04" + nul + "abcd",            // extended commands
        esc + "(t\x03" + nul + "abc",
        esc + "(U\x01" + nul + "a",
        esc + "D\x08\x10\x18" + nul,  // tab lists: up to a 0
        esc + "B\x02\x04" + nul,
        esc + "D\x10\x08",            // ... or a value below the one before
        esc + "b\x01\x02\x03" + nul,  // channel, then its tab list
        esc + "&" + nul + "ab" + "\x01\x01\x02" + "xyz" + "\x01\x02\x02" + "uvwxyz",
        esc + "&" + nul + "ba",  // no character defined
        esc + "&" + nul + "aa" + "\x01" + nul + "\x01",
        esc + "." + nul + "\x0a\x0a\x02\x10" + nul + "abcd",  // raster: 2 rows of 16 dots
        esc + ".\x01\x0a\x0a\x02\x10" + nul +
            "\x01"
            "ab"
            "\xff"
            "c",  // run-length coded
        esc + ".\x01\x0a\x0a\x01\x09" + nul +
            "\xfe"
            "a",
        esc + "$ab",  // two bytes
        esc + "\\ab",
        esc + "?Ka",
        esc + "cab",
        esc + ":" + nul + "a" + nul,  // three bytes
        esc + "Xabc",
        esc + "\x19R",  // one byte
        esc + " a",
        esc + "Ja",
        esc + "ta",
        esc + "Ra",
        esc + "Ua",
        esc + "xa",
        esc + "ka",
        esc + "pa",
        esc + "\x12",  // undefined codes: the code only
        esc + "z",
        esc + "\xc1",
        esc + esc,
        esc + "#",  // none
        esc + "<",
    };
    for (const Bytes& command : cases) {
        SCOPED_TRACE(testing::PrintToString(command));
        const auto g = glyphs_of("[" + command + "]");
        ASSERT_EQ(2u, g.size());
        EXPECT_EQ('[', g[0].byte);
        EXPECT_EQ(']', g[1].byte);
        EXPECT_EQ(36, g[1].x);
        EXPECT_EQ(0, g[1].y);
    }
}

TEST(PageModel, CharacterTableCommandsChangeNothingElse) {
    const auto g = glyphs_of(esc + "t\x01" + esc + "R\x02" + "\x9b\xc4");
    ASSERT_EQ(2u, g.size());
    EXPECT_EQ((Glyph{0, 0, 36, 60, 0x9b, 0}), g[0]);
    EXPECT_EQ((Glyph{36, 0, 36, 60, 0xc4, 0}), g[1]);
}

TEST(PageModel, CommandsAcrossCallsAndCutOffAtTheJobEnd) {
    Pages sink;
    PageModel model(a4_paper, sink);
    // A command split between calls is still one command.
    model.feed("A" + esc + "K\x02");
    model.feed(Bytes(1, '\0') + "a");
    model.feed("bB");
    // One cut off by the end of the job is dropped: its data does not print in the next job.
    model.feed(esc + "K\x05" + Bytes(1, '\0') + "ab");
    model.end_job();
    model.feed("cdeC");
    model.end_job();
    ASSERT_EQ(2u, sink.pages.size());
    ASSERT_EQ(2u, sink.pages[0].glyphs.size());
    EXPECT_EQ('B', sink.pages[0].glyphs[1].byte);
    EXPECT_EQ(36, sink.pages[0].glyphs[1].x);
    EXPECT_EQ("cdeC", chars(sink.pages[1].glyphs));
    EXPECT_EQ(0, sink.pages[1].glyphs[0].x);
    EXPECT_EQ(0, sink.pages[1].glyphs[0].y);
}

TEST(PageModel, JobEnds) {
    Pages sink;
    PageModel model(letter_paper, sink);
    // The set-up sequence alone makes no page, and its modes hold for the next job.
    model.feed(setup);
    model.end_job();
    EXPECT_TRUE(sink.pages.empty());
    // A job's open page is complete at its end; the next job starts a new page at its top.
    model.feed("A\r\nB");
    EXPECT_TRUE(sink.pages.empty());
    model.end_job();
    ASSERT_EQ(1u, sink.pages.size());
    EXPECT_EQ((Glyph{0, 0, 18, 45, 'A', 0}), sink.pages[0].glyphs[0]);
    EXPECT_EQ((Glyph{0, 45, 18, 45, 'B', 0}), sink.pages[0].glyphs[1]);
    EXPECT_EQ(letter_paper, sink.pages[0].paper);
    // A job that ended with its form feed leaves nothing open.
    model.feed("   C\f");
    model.end_job();
    ASSERT_EQ(2u, sink.pages.size());
    EXPECT_EQ((Glyph{3 * 18, 0, 18, 45, 'C', 0}), sink.pages[1].glyphs[0]);
    model.feed("D");
    model.end_job();
    ASSERT_EQ(3u, sink.pages.size());
    EXPECT_EQ((Glyph{0, 0, 18, 45, 'D', 0}), sink.pages[2].glyphs[0]);
}

// Streams of commands, controls and text at random: whatever they hold, every glyph lies in the
// printable area in a cell of one of the pitches, and the stream gives the same pages whether it
// comes in one call or a byte at a time.
TEST(PageModel, AnyStreamStaysOnThePaper) {
    std::mt19937 random(20240601);
    const std::string controls = "\b\t\n\v\f\r\x0e\x0f\x12\x14\x18\x7f";
    const std::string codes = "@!-034ACEFGKLMPQRSWY*(&.BDbglt^\x0e\x0f";
    const auto pick = [&](const std::string& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    const std::vector<int> widths = {18, 21, 24, 30, 36, 42, 48, 60, 72};
    for (int round = 0; round < 200; ++round) {
        Bytes bytes;
        for (int i = 0; i < 3000; ++i) {
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            if (kind < 4)
                bytes += static_cast<char>(std::uniform_int_distribution<int>(32, 126)(random));
            else if (kind < 6)
                bytes += pick(controls);
            else if (kind < 8)
                bytes += esc + pick(codes);
            else
                bytes += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        }
        SCOPED_TRACE(round);
        const auto pages = print(bytes, letter_paper);
        Pages sink;
        PageModel model(letter_paper, sink);
        for (char c : bytes) model.feed(Bytes(1, c));
        model.end_job();
        ASSERT_EQ(pages.size(), sink.pages.size());
        for (std::size_t p = 0; p < pages.size(); ++p) {
            ASSERT_EQ(pages[p].glyphs, sink.pages[p].glyphs);
            for (const Glyph& g : pages[p].glyphs) {
                EXPECT_GE(g.x, 0);
                EXPECT_LE(g.x + g.width, line_length_units);
                EXPECT_GE(g.y, 0);
                EXPECT_LE(g.y, letter_paper.printable_height());
                EXPECT_NE(widths.end(), std::find(widths.begin(), widths.end(), g.width));
            }
        }
    }
}

TEST(Paper, Choice) {
    struct Case {
        PaperSources sources;
        std::optional<Paper> paper;
    };
    const Case cases[] = {
        {{}, a4_paper},
        {{"letter", "", "", ""}, letter_paper},
        {{"LETTER", "a4", "a4", "de_DE"}, letter_paper},
        {{"A4", "letter", "letter", "en_US.UTF-8"}, a4_paper},
        {{"legal", "a4", "", ""}, std::nullopt},  // the caller reports it
        {{"", "Letter", "a4", ""}, letter_paper},
        {{"", "legal", "letter\n", ""}, letter_paper},
        {{"", "", "# the system's paper\n\n  letter  \n", "de_DE"}, letter_paper},
        {{"", "", "a4\n", "en_US.UTF-8"}, a4_paper},
        {{"", "", "", "en_US.UTF-8"}, letter_paper},
        {{"", "", "", "es_MX@euro"}, letter_paper},
        {{"", "", "", "fr_CA"}, letter_paper},
        {{"", "", "", "es_PR.UTF-8"}, letter_paper},
        {{"", "", "", "en_GB.UTF-8"}, a4_paper},
        {{"", "", "", "C.UTF-8"}, a4_paper},
        {{"", "", "", "POSIX"}, a4_paper},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(
            std::vector<std::string_view>{c.sources.bifolix_paper, c.sources.papersize,
                                          c.sources.etc_papersize, c.sources.lc_paper}));
        EXPECT_EQ(c.paper, choose_paper(c.sources));
    }
}

TEST(Paper, PrintableArea) {
    // 297 mm less 3 and 6.4 mm; 279.4 mm less the same: in 1/360 inch, rounded down.
    EXPECT_EQ(4076, a4_paper.printable_height());
    EXPECT_EQ(3826, letter_paper.printable_height());
    EXPECT_EQ(3400, a4_paper.left_margin_um);
    EXPECT_EQ(6400, letter_paper.left_margin_um);
}

}  // namespace
}  // namespace bifolix
