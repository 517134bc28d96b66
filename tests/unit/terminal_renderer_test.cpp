// The bytes the terminal renderer sends for changes of the screen model.
#include "console/terminal_renderer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/screen.hpp"

namespace bifolix {
namespace {

class RendererTest : public ::testing::Test {
protected:
    struct Pipe {
        Pipe() { EXPECT_EQ(0, ::pipe2(fd, O_NONBLOCK)); }
        ~Pipe() {
            ::close(fd[0]);
            ::close(fd[1]);
        }
        int fd[2];
    };
    std::string sent() {
        renderer.flush();
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(pipe_.fd[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

    Pipe pipe_;
    TerminalRenderer renderer{pipe_.fd[1], 25, TerminalKind{}};
    ConsoleScreen screen{25, renderer};
};

TEST_F(RendererTest, GlyphsInOneAttributeCostOnlyTheirBytes) {
    screen.set_colours(7, 1, 1);
    screen.clear_screen();
    sent();
    screen.put_bytes("abc");
    screen.put_bytes("def");
    EXPECT_EQ("\x1b[1Habcdef", sent());  // the cursor was not known after the clear
    screen.put_bytes("gh");
    EXPECT_EQ("gh", sent());
    screen.set_colours(4, 2, 1);
    screen.put_bytes("x");
    EXPECT_EQ("\x1b[31;42mx", sent());
    screen.new_line();
    screen.put_bytes("\x85\x01\xc4");
    EXPECT_EQ("\x1b[2H\xc3\xa0\xe2\x98\xba\xe2\x94\x80", sent());
}

TEST_F(RendererTest, NoControlByteOfACellReachesTheTerminal) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != 7 && b != 9 && b != 10 && b != 11 && b != 12 && b != 13 && (b < 28 || b > 31))
            all += static_cast<char>(b);
    sent();
    for (char c : all) screen.put_glyph(static_cast<std::uint8_t>(c));
    for (int b : {7, 9, 10, 11, 12, 13, 28, 29, 30, 31})
        screen.put_glyph(static_cast<std::uint8_t>(b));
    const std::string out = sent();
    std::size_t i = 0;
    while (i < out.size()) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c == 0x1b) {  // our own sequences: CSI ... final byte
            ASSERT_EQ('[', out[i + 1]);
            i += 2;
            while (i < out.size() && (out[i] < 0x40 || out[i] > 0x7e)) ++i;
            ++i;
            continue;
        }
        if (c == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {  // our own row end
            i += 2;
            continue;
        }
        ASSERT_GE(c, 0x20) << i;
        ASSERT_NE(0x7f, c) << i;
        // UTF-8 for U+0080..U+009F would start with C2 80..9F.
        if (c == 0xc2) {
            ASSERT_GE(static_cast<unsigned char>(out[i + 1]), 0xa0) << i;
        }
        ++i;
    }
}

// A full row's end, with the wrap held after its last column, is CR LF inside the window and CR
// then the scrolling LF at its bottom: two bytes, no cursor position.
TEST_F(RendererTest, RowEndAfterAFullRowIsALineEnd) {
    renderer.take_terminal();
    screen.set_colours(7, 1, 1);
    screen.clear_screen();
    sent();
    const std::string row(80, 'x');
    screen.put_bytes(row);
    screen.new_line();
    screen.put_bytes(row);
    EXPECT_EQ("\x1b[1H" + row + "\r\n" + row, sent());
    screen.move_cursor(24, 1);
    screen.put_bytes(row);
    screen.new_line();
    screen.put_bytes(row);
    EXPECT_EQ("\x1b[24H" + row + "\r\n" + row, sent());  // the LF scrolls the window
    // Text glyphs go as they are; others as their UTF-8.
    screen.move_cursor(1, 1);
    screen.put_bytes(
        "a\x85"
        "b");
    EXPECT_EQ(
        "\x1b[1Ha\xc3\xa0"
        "b",
        sent());
}

TEST_F(RendererTest, ScrollingUsesTheScrollRegionWithTheFillColour) {
    renderer.take_terminal();
    EXPECT_EQ("\x1b[?1036s\x1b[?1036h\x1b[1;24r\x1b[?25l", sent());
    screen.set_colours(7, 1, 1);
    screen.move_cursor(24, 1);
    screen.new_line();
    EXPECT_EQ("\x1b[0;37;44m\x1b[24H\n", sent());
    screen.new_line();
    EXPECT_EQ("\n", sent());  // still on the bottom row
}

TEST_F(RendererTest, TheEntryCursorAndGivingTheTerminalBack) {
    renderer.take_terminal();
    sent();
    renderer.cursor_shown(15, 20, CursorShape::underline);
    EXPECT_EQ("\x1b[15;20H\x1b[3 q\x1b[?25h", sent());
    renderer.cursor_shown(15, 20, CursorShape::half_block);
    EXPECT_EQ("\x1b[1 q", sent());
    renderer.cursor_hidden();
    EXPECT_EQ("\x1b[?25l", sent());
    renderer.give_back_terminal(16, 1);
    EXPECT_EQ("\x1b[0m\x1b[r\x1b[16H\x1b[0 q\x1b[?25h\x1b[?1036r", sent());
}

}  // namespace
}  // namespace bifolix
