// Terminal safety: a file of escape sequences, title changes, C1 bytes and broken UTF-8 shown
// on a real terminal (libvterm) leaves it exactly as the program set it, every file byte shown
// as its code page 437 glyph and none reaching the terminal as a control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "harness.hpp"

namespace {

using e2e::ansi;
using e2e::Sandbox;

constexpr int underline_cursor = 2;  // VTERM_PROP_CURSORSHAPE_UNDERLINE

std::string bytes_from(int first, int last, std::string_view skip = "") {
    std::string out;
    for (int b = first; b <= last; ++b) {
        if (skip.find(static_cast<char>(b)) == std::string_view::npos) out += static_cast<char>(b);
    }
    return out;
}

// Lines a hostile file may hold. None holds the bytes that end a line or the data (13, 26),
// that the reader drops (0), that move the screen's own cursor (9 to 12, 28 to 31); a BEL
// sounds and shows nothing.
std::vector<std::string> hostile_lines() {
    return {
        "\x1b[31;42mred\x1b[0m\x1b[5mblink\x1b[7mrev\x1b[38;5;196m\x1b[48;2;1;2;3mtrue",
        "\x1b[2J\x1b[H\x1b[3;10Hmoved\x1b[10A\x1b[K\x1b[1J\x1b[2K\x1b[5X",
        "\x1b[5;10r\x1b[?6h\x1bM\033D\x1b[S\x1b[T\x1b[L\x1b[M",
        "\x1b[?1049h\x1b[?47h\x1b[?1047h alternate screen",
        "\x1b[?25l\x1b[?25h\x1b[5 q\x1b[2 q\x1b[?12h cursor",
        "\x1b]0;pwned\a\x1b]2;x\x1b\\",
        "\x1b]2;pwned2\x9c ST as a C1 byte",
        "\x1bP+q544e\x1b\\\x1b_apc\x1b\\\x1b^pm\x1b\\ DCS APC PM",
        bytes_from(0x80, 0x9f),
        "\302\200\302\205\302\23331m\302\2350;t\302\234\302\220q\302\237",  // C1 as UTF-8
        "\xff\xfe\xc3(\xe2\x82\xf0\x9f\x98\xc0\xaf\xed\xa0\x80\xf8\x88\x80\x80\x80 broken",
        "\x9b?1049h\2332J\2350;c1 title\a",
        "\033c\x1b[!p\x1b#8 resets",
        "\x1b[?1h\x1b=\x1b[?1000h\x1b[?2004h\x1b[20h\x1b[4h modes",
        "\x1b[6n\x1b[c\x1b[>c\x1b[21t\x1b]10;?\a queries",
        "\x1b(0lqqk\x1b)0\x0e line drawing",
        "\x1b[3g\x1bH\x1b[?7l\x1b[?5h\x1b[8m hidden",
        "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\",
        bytes_from(1, 31, "\x07\x09\x0a\x0b\x0c\x0d\x1a\x1c\x1d\x1e\x1f") + "\x7f",
        bytes_from(0xa0, 0xcf),
        bytes_from(0xd0, 0xff),
        "\xe2\x94\x80 UTF-8 of a box line is two glyphs and more",
        "\x1b[1;1H\x1b[0;30;40m\x1b[?1036l\x1b[?1l last",
    };
}

// 161 lines: one full sheet, so the pager prompt waits below the sheet's last 23 rows, which
// are the hostile lines.
std::vector<std::string> file_lines() {
    std::vector<std::string> lines;
    const std::vector<std::string> hostile = hostile_lines();
    for (int i = 1; i <= 160 - static_cast<int>(hostile.size()); ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    lines.insert(lines.end(), hostile.begin(), hostile.end());
    lines.push_back("line 161");
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

// What a row shows for a file line: 80 columns, a BEL taking none.
std::string shown(std::string line) {
    std::erase(line, '\a');
    line.resize(80, ' ');
    std::string glyphs = e2e::cp437_to_utf8(line);
    glyphs.erase(glyphs.find_last_not_of(' ') + 1);
    return glyphs;
}

// The controls this program writes: CSI sequences for position, colour, clearing, scroll
// region, cursor shape and visibility, xterm's Alt mode, the position query; BEL, CR and LF.
// Every other byte is part of well-formed UTF-8 outside the C1 range. Returns the first
// offence, or "".
std::string foreign_control(std::string_view out) {
    const auto at = [&](size_t i) { return "at " + std::to_string(i) + ": "; };
    for (size_t i = 0; i < out.size();) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == 0x1b) {
            if (i + 1 >= out.size() || out[i + 1] != '[') return at(i) + "ESC not starting a CSI";
            size_t j = i + 2;
            while (j < out.size() && out[j] >= 0x30 && out[j] <= 0x3f) ++j;
            const std::string params(out.substr(i + 2, j - i - 2));
            const bool space = j < out.size() && out[j] == ' ';
            if (space) ++j;
            if (j >= out.size()) return at(i) + "unfinished CSI";
            const char final_byte = out[j];
            const std::string seq = params + (space ? " " : "") + final_byte;
            bool ok = false;
            if (params.find_first_not_of("0123456789;") == std::string::npos) {
                ok = std::string_view("HmJKXr").find(final_byte) != std::string_view::npos ||
                     seq == "6n" || seq == "0 q" || seq == "1 q" || seq == "3 q";
            }
            for (const char* mode : {"?25h", "?25l", "?1036s", "?1036h", "?1036r"}) {
                ok = ok || seq == mode;
            }
            if (!ok) return at(i) + "CSI " + seq;
            i = j + 1;
            continue;
        }
        if (b < 0x20 || b == 0x7f) {
            if (b != '\a' && b != '\r' && b != '\n')
                return at(i) + "control byte " + std::to_string(b);
            ++i;
            continue;
        }
        if (b < 0x80) {
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length from the lead byte, continuation bytes, no overlong
        // form, no C1 code point.
        const int length = b >= 0xf0 && b <= 0xf4  ? 4
                           : b >= 0xe0             ? 3
                           : b >= 0xc2 && b < 0xe0 ? 2
                                                   : 0;
        if (length == 0 || i + length > out.size())
            return at(i) + "bad UTF-8 lead " + std::to_string(b);
        char32_t code = b & (0x3f >> (length - 1));
        for (int k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(out[i + k]);
            if ((c & 0xc0) != 0x80) return at(i) + "bad UTF-8 continuation";
            code = (code << 6) | (c & 0x3f);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || (code >= 0xd800 && code <= 0xdfff)) return at(i) + "bad UTF-8";
        if (code >= 0x80 && code <= 0x9f) return at(i) + "C1 control as UTF-8";
        i += static_cast<size_t>(length);
    }
    return "";
}

TEST(Safety, ControlSequencesInAFileShowAsGlyphs) {
    Sandbox box;
    const std::vector<std::string> lines = file_lines();
    box.write("hostile.txt", joined(lines));
    e2e::Terminal t(e2e::program({}, box.dir()));
    ASSERT_NO_FATAL_FAILURE(e2e::wait_for_menu(t));
    t.type("\r");
    ASSERT_TRUE(t.wait_for_row(17, " File ?")) << t.screen_text();
    const size_t sheet_from = t.raw_output().size();
    t.type("hostile.txt\r");
    const std::string prompt = " Premi Return per pagina n. 2  di  2    P=Stampa 0=Esce";
    ASSERT_TRUE(t.wait_until([&] { return t.row(24) == prompt && t.cursor().visible; }))
        << t.screen_text();
    t.settle(100);

    // The sheet's last 23 rows, the prompt below them, and nothing on the key line.
    for (int r = 1; r <= 23; ++r) {
        EXPECT_EQ(shown(lines[137 + r - 1]), t.row(r)) << "row " << r << " file line " << 137 + r;
    }
    EXPECT_EQ("", t.row(25));
    EXPECT_EQ("", t.title());
    EXPECT_EQ(3, t.bells());  // the file's three BEL bytes, nothing more
    EXPECT_EQ((e2e::CursorState{24, 58, true, underline_cursor, true}), t.cursor());
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            const e2e::Cell cell = t.cell(r, c);
            ASSERT_EQ(ansi[7], cell.fg) << r << "," << c << " " << cell;
            ASSERT_EQ(ansi[1], cell.bg) << r << "," << c << " " << cell;
            ASSERT_FALSE(cell.blink) << r << "," << c;
        }
    }

    // The cursor went away with the Return of the file name and came back only for the prompt.
    const std::string sheet = t.raw_output().substr(sheet_from);
    const size_t hidden = sheet.find("\x1b[?25l");
    const size_t count_line = sheet.find("linee e di");
    const size_t prompt_text = sheet.find("P=Stampa 0=Esce");
    ASSERT_NE(std::string::npos, prompt_text);
    EXPECT_LT(hidden, count_line);
    EXPECT_GT(sheet.find("\x1b[?25h", hidden), prompt_text);

    // Reply 0: the menu on a cleared screen, every row the program's own.
    t.type("0\r");
    ASSERT_TRUE(t.wait_until([&] {
        return t.row(15) == " Scegli il Comando" && t.cursor().row == 15;
    })) << t.screen_text();
    EXPECT_EQ(" Bifolix per Canon BJC 610  by Tarvo, v.1.0", t.row(4));
    for (int r : {1, 3, 5, 11, 12, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}) {
        EXPECT_EQ("", t.row(r)) << "row " << r;
    }
    EXPECT_EQ(ansi[1], t.cell(25, 80).bg);
    t.type("0\r");
    ASSERT_EQ(0, t.wait_exit()) << t.screen_text();
    EXPECT_EQ("", t.title());
    EXPECT_EQ("", foreign_control(t.raw_output()));
}

TEST(Safety, FileNamesWithC1BytesShowAsGlyphs) {
    // ¢ and à are typed as the bytes 0x9B (CSI in 8-bit terminals) and 0x85 (NEL).
    Sandbox box;
    const std::string name = "\233\2052J.txt";
    const std::string second_line = "\x1b]0;t\x9c\2331m";
    box.write(name, "one\r\n" + second_line + "\r\n");
    // Outside a UTF-8 locale the name's bytes are opened as typed.
    e2e::Terminal t(e2e::program({{"LC_ALL", "C"}}, box.dir()));
    ASSERT_NO_FATAL_FAILURE(e2e::wait_for_menu(t));
    t.type("\r");
    ASSERT_TRUE(t.wait_for_row(17, " File ?")) << t.screen_text();
    t.type("\xc2\x9b");  // U+009B has no glyph in the code page: a bell, nothing typed
    t.type(e2e::cp437_to_utf8(name) + "\r");
    const std::string end_line = " Fine del file              " + e2e::cp437_to_utf8(name);
    ASSERT_TRUE(t.wait_for_text(end_line)) << t.screen_text();
    ASSERT_TRUE(t.wait_until([&] { return t.cursor().visible; }));
    EXPECT_EQ(1, t.bells());
    EXPECT_NE(std::string::npos, t.screen_text().find(" File ?  " + e2e::cp437_to_utf8(name)));
    EXPECT_NE(std::string::npos, t.screen_text().find(" File " + e2e::cp437_to_utf8(name) +
                                                      " di  2   linee e di  1  Pagine"))
        << t.screen_text();
    EXPECT_NE(std::string::npos, t.screen_text().find(shown(second_line)));
    t.type("0\r");
    ASSERT_EQ(0, t.wait_exit());
    EXPECT_EQ("", t.title());
    EXPECT_EQ("", foreign_control(t.raw_output()));
}

}  // namespace
