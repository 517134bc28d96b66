// Conversions into code page 437 from UTF-8 and Windows-1252, and back to
// UTF-8: the bytes the code page holds, the nearest forms of the others, the
// handling of malformed UTF-8, and that no character becomes a control byte.
#include "text/code_page.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace bifolix {
namespace {

struct Case {
    std::string_view in;
    std::string_view out;
};

std::string from_utf8(std::string_view utf8) {
    std::string out;
    utf8_to_cp437(utf8, out);
    return out;
}

std::string from_windows1252(std::string_view bytes) {
    std::string out;
    windows1252_to_cp437(bytes, out);
    return out;
}

TEST(CodePage, AccentedLettersTheCodePageHoldsBecomeOneByteEach) {
    EXPECT_EQ("Perch\x82 la citt\x85 \x8A cos\x8D bella?",
              from_utf8("Perché la città è così bella?"));
}

TEST(CodePage, Utf8Characters) {
    const Case cases[] = {
        {"ÀÈÌÒÙÃÕ", "AEIOUAO"},
        {"“a” ‘b’ c–d—e…", "\"a\" 'b' c-d-e..."},
        {"5 €, ™, ¾", "5 EUR, TM, 3/4"},
        {"ß ñ Ü ½ ° ± \u00a0", "\xE1 \xA4 \x9A \xAB \xF8 \xF1 \xFF"},
        {"Œuvre Þorn Łódź",
         "OEuvre THorn L\xA2"
         "dz"},
        {"ǖ ế", "\x81 \x88"},  // the accent the code page has is kept
        {"e\u0301", "\x82"},   // a combining accent composes with its letter
        {"a\u00adb\u200bc\ufeffd\u2060e", "abcde"},
        {"a\u2003b\u3000c", "a b c"},
        {"Ａｂ１！", "Ab1!"},
        {"━┃╭╯═", "\xC4\xB3\xDA\xD9\xCD"},
        {"😀 ❤\ufe0f", "? ?"},
        {"\t\x1b\x7f", "\t\x1b\x7f"},  // bytes below 128 are the file's own
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, from_utf8(c.in)) << c.in;
}

// A letter followed by combining marks becomes the composed letter, as code page 437 holds it
// or as its nearest form; a mark that composes with nothing vanishes.
TEST(CodePage, DecomposedAccentsCompose) {
    const Case cases[] = {
        {"perche\u0301 citta\u0300", "perch\x82 citt\x85"},
        {"E\u0301 u\u0308 n\u0303 c\u0327 A\u030a", "\x90 \x81 \xA4 \x87 \x8F"},
        {"A\u0300 O\u0303", "A O"},  // not in the code page: the nearest form
        {"u\u0308\u0301", "\x81"},   // u with diaeresis and acute keeps its diaeresis
        {"e\u0302\u0301", "\x88"},   // e with circumflex and acute keeps its circumflex
        {"x\u0301y", "xy"},          // no such letter: the base alone
        {"e\u0301\u0301", "\x82"},   // a second acute composes with nothing
        {"\u00e9\u0301", "\x82"},    // nor after a composed letter
        {"\u0301a", "a"},            // no base at all
        {"\xC3\u0301", "?"},         // nor after a malformed byte
        {"\u20ac\u0301", "EUR"},     // nor after a character that composes with none
        {"e\u0301\u0323", "\x82"},   // a mark that does not compose with the result vanishes
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, from_utf8(c.in)) << c.in;
    // A base letter copied with an ASCII run, at every offset from a block's start.
    for (std::size_t before = 0; before < 20; ++before) {
        const std::string a(before, 'a');
        EXPECT_EQ(a + "\x82" + "b", from_utf8(a + "e\u0301b")) << before;
        std::string out = "kept ";
        utf8_to_cp437(a + "e\u0301", out);
        EXPECT_EQ("kept " + a + "\x82", out) << before;
    }
    EXPECT_EQ(std::optional<char32_t>(0xE9), composed_letter('e', 0x301));
    EXPECT_EQ(std::nullopt, composed_letter('x', 0x301));
}

// These are the glyphs of the bytes below 32 and of 127; as those bytes they
// would reach the printer as controls (27 is ESC).
TEST(CodePage, GlyphsOfControlBytesBecomePrintableForms) {
    const Case cases[] = {
        {"☺", ":)"},   {"←", "<-"},   {"→", "->"}, {"↑", "^"}, {"↓", "v"}, {"↔", "<->"},
        {"•", "\xF9"}, {"⌂", "?"},    {"‼", "!!"}, {"¶", "P"}, {"§", "S"}, {"▲", "^"},
        {"►", ">"},    {"∟", "\xC0"}, {"♥", "?"},  {"○", "o"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, from_utf8(c.in)) << c.in;
}

TEST(CodePage, EachByteOfAMalformedSequenceIsOneQuestionMark) {
    const Case cases[] = {
        {"\xE2\x82"
         "A",
         "??A"},  // cut short by a non-continuation byte
        {"\xC3"
         "A",
         "?A"},
        {"\xF0\x9F\x98"
         "A",
         "???A"},
        {"x\xE2\x82", "x??"},  // cut short by the end
        {"\xC3", "?"},
        {"a\x80"
         "b\xBF",
         "a?b?"},            // stray continuation bytes
        {"\xC0\x80", "??"},  // overlong forms
        {"\xC1\xBF", "??"},
        {"\xE0\x80\xAF", "???"},
        {"\xE0\x9F\xBF", "???"},
        {"\xF0\x80\x80\xAF", "????"},
        {"\xF0\x8F\xBF\xBF", "????"},
        {"\xED\xA0\x80", "???"},  // surrogates
        {"\xED\xBF\xBF", "???"},
        {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
        {"\xF5\x80\x80\x80", "????"},
        {"\xFE\xFF"
         "a",
         "??a"},
        {"\xC2\x80|\xDF\xBF|\xE0\xA0\x80|\xED\x9F\xBF|\xEE\x80\x80|\xEF\xBF\xBF",
         "?|?|?|?|?|?"},  // the limits themselves are well formed
        {"\xF0\x90\x80\x80|\xF4\x8F\xBF\xBF", "?|?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.out, from_utf8(c.in)) << testing::PrintToString(c.in);
    }
    // The end of the input cuts a sequence short even where memory goes on with it.
    const std::string_view euro = "\xE2\x82\xAC";
    EXPECT_EQ("??", from_utf8(euro.substr(0, 2)));
    EXPECT_EQ("?", from_utf8(euro.substr(0, 1)));
}

// The ASCII runs are copied in blocks; a character anywhere in a run, at every
// offset from a block's start, must come out in its place.
TEST(CodePage, CharacterAtAnyOffsetInAnAsciiRun) {
    for (std::size_t before = 0; before < 20; ++before) {
        for (std::size_t after = 0; after < 20; after += 3) {
            const std::string a(before, 'a'), b(after, 'b');
            EXPECT_EQ(a + "\x82" + b, from_utf8(a + "é" + b)) << before << " " << after;
            EXPECT_EQ(a + "?" + b, from_utf8(a + "\xE9" + b)) << before << " " << after;
        }
    }
    std::string out = "kept ";
    utf8_to_cp437("appended", out);
    EXPECT_EQ("kept appended", out);
}

TEST(CodePage, Windows1252) {
    const Case cases[] = {
        {"\x80", "EUR"},
        {"\x93quoted\x94 \x91single\x92", "\"quoted\" 'single'"},
        {"citt\xE0", "citt\x85"},
        {"\x81\x8D\x8F\x90\x9D", "?????"},  // undefined
        {"\x85\x96\x97\x99", "...--TM"},
        {"\x8C\x9C\x9F\x8A", "OEoeYS"},
        {"\x95\x83", "\xF9\x9F"},
        {"\xA0\xA7\xDF\xFF\xC0",
         "\xFFS\xE1\x98"
         "A"},
        {"\t\x1b\x7f", "\t\x1b\x7f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.out, from_windows1252(c.in)) << testing::PrintToString(c.in);
    }
    for (int b = 0x80; b < 0x100; ++b) {
        for (unsigned char out : from_windows1252(std::string(1, static_cast<char>(b)))) {
            EXPECT_TRUE(out >= 32 && out != 127) << b;
        }
    }
}

TEST(CodePage, BackToUtf8) {
    EXPECT_EQ("città.txt", cp437_to_utf8("citt\x85.txt"));
    EXPECT_EQ("\x01\x1b~\x7f", cp437_to_utf8("\x01\x1b~\x7f"));
    EXPECT_EQ("─é\u00a0", cp437_to_utf8("\xC4\x82\xFF"));
    for (int b = 128; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(byte, from_utf8(cp437_to_utf8(byte))) << b;
    }
}

// Every character there is: a few printable bytes, never a control byte; and
// the glyphs of the upper half as their own byte.
TEST(CodePage, EveryCodePointGivesAFewPrintableBytes) {
    std::string in, out;
    int failures = 0;
    for (char32_t cp = 0x80; cp <= 0x10FFFF && failures < 10; ++cp) {
        if (cp == 0xD800) cp = 0xE000;
        in.clear();
        out.clear();
        append_utf8(cp, in);
        utf8_to_cp437(in, out);
        bool printable = out.size() <= 4;
        for (unsigned char b : out) printable = printable && b >= 32 && b != 127;
        if (!printable) {
            ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp) << " gives "
                          << testing::PrintToString(out);
            ++failures;
        }
    }
    for (int b = 128; b < 256; ++b) {
        out.clear();
        append_cp437(cp437_code_points[static_cast<std::size_t>(b)], out);
        EXPECT_EQ(std::string(1, static_cast<char>(b)), out) << b;
    }
}

}  // namespace
}  // namespace bifolix
