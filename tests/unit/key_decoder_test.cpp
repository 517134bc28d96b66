// Key decoder: the bytes real terminals send, family by family, and what the
// decoder makes of them; then typed UTF-8 against the code page 437 table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "console/glyphs.hpp"
#include "console/keys.hpp"

namespace bifolix {

namespace {

using namespace std::string_view_literals;
using R = DecodeResult;
using K = KeyKind;

// A key that types one byte, with code page 437 values for the upper half: b(133) is what a typed
// U+00E0 must give.
constexpr Key b(std::uint8_t byte) { return Key::of_byte(byte); }
// The byte defaults to 0 and takes part in the comparison, so a named key such as up must come
// back with byte 0. Alt is the kind that passes one here, the character pressed with it.
constexpr Key k(KeyKind kind, std::uint8_t byte = 0) { return {kind, byte}; }
constexpr Key fn(std::uint8_t n) { return {K::function, n}; }
// Holds the function key's number but not which modifier was down: "\033[1;2P" with Shift and
// "\033[1;5Q" with Ctrl differ here in the number 1 or 2 alone.
constexpr Key mod_fn(std::uint8_t n) { return {K::modified_function, n}; }
// The key expected beside an empty or partial result; check() compares it too, so the decoder must
// leave its key at the default in those cases.
constexpr Key none{};

// Keys compared as text, so that a failure names the kinds.
std::string describe(const Key& key) {
    // Indexed by the integer value of the kind, so the names must stand in the order of KeyKind. A
    // kind added there needs its name at the same place here, or failures would print the wrong
    // name.
    static constexpr const char* names[] = {"byte",
                                            "up",
                                            "down",
                                            "left",
                                            "right",
                                            "home",
                                            "end",
                                            "insert",
                                            "del",
                                            "page_up",
                                            "page_down",
                                            "ctrl_left",
                                            "ctrl_right",
                                            "ctrl_home",
                                            "ctrl_end",
                                            "ctrl_page_up",
                                            "ctrl_page_down",
                                            "shift_tab",
                                            "function",
                                            "modified_function",
                                            "alt",
                                            "untypable",
                                            "ignored"};
    // Joins kind and byte, so fn(5) reads "function/5" and a mismatch in either part fails the
    // comparison.
    return std::string(names[static_cast<int>(key.kind)]) + "/" + std::to_string(key.byte);
}

struct Case {
    // A view built from a plain literal ends at the first zero byte. Rows that contain one
    // therefore use the sv suffix, which keeps the full length: "\0x"sv is two bytes.
    std::string_view in;
    // True once the time-out has passed, when no more bytes are expected and a cut-off sequence
    // must be settled with what is there.
    bool final;
    R result;
    Key key;
    // Bytes taken from the front of the input. A partial result takes 0, so the same bytes can be
    // offered again once more have arrived.
    std::size_t used;
};

void check(const Case& c) {
    // PrintToString escapes the control bytes, so a failing sequence can be read in the report
    // without acting on the terminal.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)) + (c.final ? " final" : ""));
    const Decoded d = decode_key(c.in, c.final);
    EXPECT_EQ(c.result, d.result);
    EXPECT_EQ(describe(c.key), describe(d.key));
    EXPECT_EQ(c.used, d.used);
}

// No row sets final: a complete sequence has to be recognised at once, without waiting for the
// time-out.
TEST(KeyDecoder, TerminalSequences) {
    // Worked modifiers: 5 is 1 + Ctrl 4, so "\033[1;5D" is ctrl_left, and 6 adds Shift with the
    // same result. 2 is Shift alone and gives the plain key; 3, 7 and 9 bring in Alt or Meta, and
    // the arrows are ignored. Function keys accept more: 10 is 1 + Shift 1 + Meta 8 and still
    // gives mod_fn(1), while 17 is out of range and ignored.
    const Case cases[] = {
        // xterm, VTE, Konsole, normal cursor mode
        {"\033[A", false, R::key, k(K::up), 3},
        {"\033[B", false, R::key, k(K::down), 3},
        {"\033[C", false, R::key, k(K::right), 3},
        {"\033[D", false, R::key, k(K::left), 3},
        {"\033[H", false, R::key, k(K::home), 3},
        {"\033[F", false, R::key, k(K::end), 3},
        {"\033[E", false, R::key, k(K::ignored), 3},
        {"\033OP", false, R::key, fn(1), 3},
        {"\033OS", false, R::key, fn(4), 3},
        // application cursor mode
        {"\033OA", false, R::key, k(K::up), 3},
        {"\033OB", false, R::key, k(K::down), 3},
        {"\033OC", false, R::key, k(K::right), 3},
        {"\033OD", false, R::key, k(K::left), 3},
        {"\033OH", false, R::key, k(K::home), 3},
        {"\033OF", false, R::key, k(K::end), 3},
        {"\033OE", false, R::key, k(K::ignored), 3},
        // VT220 tilde keys (tmux and screen send 1~ and 4~ for Home and End)
        {"\033[1~", false, R::key, k(K::home), 4},
        {"\033[4~", false, R::key, k(K::end), 4},
        {"\033[2~", false, R::key, k(K::insert), 4},
        {"\033[3~", false, R::key, k(K::del), 4},
        {"\033[5~", false, R::key, k(K::page_up), 4},
        {"\033[6~", false, R::key, k(K::page_down), 4},
        {"\033[15~", false, R::key, fn(5), 5},
        {"\033[17~", false, R::key, fn(6), 5},
        {"\033[21~", false, R::key, fn(10), 5},
        {"\033[23~", false, R::key, fn(11), 5},
        {"\033[24~", false, R::key, fn(12), 5},
        // Linux console
        {"\033[[A", false, R::key, fn(1), 4},
        {"\033[[E", false, R::key, fn(5), 4},
        {"\033[G", false, R::key, k(K::ignored), 3},
        {"\033\t", false, R::key, k(K::shift_tab), 2},
        // rxvt and urxvt
        {"\033[7~", false, R::key, k(K::home), 4},
        {"\033[8~", false, R::key, k(K::end), 4},
        {"\033[11~", false, R::key, fn(1), 5},
        {"\033[14~", false, R::key, fn(4), 5},
        {"\033Od", false, R::key, k(K::ctrl_left), 3},
        {"\033Oc", false, R::key, k(K::ctrl_right), 3},
        {"\033Oa", false, R::key, k(K::ignored), 3},
        {"\033[7^", false, R::key, k(K::ctrl_home), 4},
        {"\033[8^", false, R::key, k(K::ctrl_end), 4},
        {"\033[5^", false, R::key, k(K::ctrl_page_up), 4},
        {"\033[6^", false, R::key, k(K::ctrl_page_down), 4},
        {"\033[6@", false, R::key, k(K::ctrl_page_down), 4},
        {"\033[2$", false, R::key, k(K::insert), 4},
        {"\033[3^", false, R::key, k(K::ignored), 4},
        {"\033[a", false, R::key, k(K::up), 3},
        {"\033[d", false, R::key, k(K::left), 3},
        {"\033[25~", false, R::key, mod_fn(3), 5},
        {"\033[34~", false, R::key, mod_fn(10), 5},
        {"\033[11^", false, R::key, mod_fn(1), 5},
        {"\033[23$", false, R::key, mod_fn(11), 5},
        // Konsole modified F1-F4
        {"\033O5P", false, R::key, mod_fn(1), 4},
        {"\033O2S", false, R::key, mod_fn(4), 4},
        {"\033O1;3Q", false, R::key, mod_fn(2), 6},
        // xterm and tmux modifier forms: m = 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8)
        {"\033[1;5D", false, R::key, k(K::ctrl_left), 6},
        {"\033[1;5C", false, R::key, k(K::ctrl_right), 6},
        {"\033[1;5H", false, R::key, k(K::ctrl_home), 6},
        {"\033[1;5F", false, R::key, k(K::ctrl_end), 6},
        {"\033[1;6D", false, R::key, k(K::ctrl_left), 6},
        {"\033[5;5~", false, R::key, k(K::ctrl_page_up), 6},
        {"\033[6;5~", false, R::key, k(K::ctrl_page_down), 6},
        {"\033[1;5~", false, R::key, k(K::ctrl_home), 6},
        {"\033[1;2A", false, R::key, k(K::up), 6},
        {"\033[1;2H", false, R::key, k(K::home), 6},
        {"\033[2;2~", false, R::key, k(K::insert), 6},
        {"\033[1;3A", false, R::key, k(K::ignored), 6},
        {"\033[1;7D", false, R::key, k(K::ignored), 6},
        {"\033[1;9C", false, R::key, k(K::ignored), 6},
        {"\033[1;5A", false, R::key, k(K::ignored), 6},
        {"\033[3;5~", false, R::key, k(K::ignored), 6},
        {"\033[1;5E", false, R::key, k(K::ignored), 6},
        {"\033[1;2P", false, R::key, mod_fn(1), 6},
        {"\033[1;5Q", false, R::key, mod_fn(2), 6},
        {"\033[1;3S", false, R::key, mod_fn(4), 6},
        {"\033[15;2~", false, R::key, mod_fn(5), 7},
        {"\033[24;5~", false, R::key, mod_fn(12), 7},
        {"\033[1;10P", false, R::key, mod_fn(1), 7},
        {"\033[1;17P", false, R::key, k(K::ignored), 7},
        {"\033[1;0A", false, R::key, k(K::ignored), 6},
        {"\033[Z", false, R::key, k(K::shift_tab), 3},
        // a cursor position report is not Shift+F3
        {"\033[1;2R", false, R::key, k(K::ignored), 6},
        {"\033[12;40R", false, R::key, k(K::ignored), 8},
        // keypad in application mode types its character
        {"\033Oq", false, R::key, b('1'), 3},
        {"\033OM", false, R::key, b(13), 3},
    };
    for (const Case& c : cases) check(c);
}

TEST(KeyDecoder, EscapeAltAndUnknown) {
    // The used count decides what is read next. "\033[1;5" at the time-out becomes Alt+[ with 2
    // bytes used, leaving "1;5" as typed characters. "\033\033a" gives up just the first ESC, so
    // the rest can still be read as Alt+a. "\033[12\033[A" is dropped after 4 bytes, which keeps
    // the Up key that follows.
    const Case cases[] = {
        {"", false, R::empty, none, 0},
        {"", true, R::empty, none, 0},
        // a lone ESC waits for the time-out
        {"\033", false, R::partial, none, 0},
        {"\033", true, R::key, b(27), 1},
        // Alt with a character
        {"\033a", false, R::key, k(K::alt, 'a'), 2},
        {"\033"
         "1",
         false, R::key, k(K::alt, '1'), 2},
        {"\033=", false, R::key, k(K::alt, '='), 2},
        {"\033\x7f", false, R::key, k(K::alt, 127), 2},
        {"\033\0"sv, false, R::key, k(K::ignored), 2},
        {"\033\xc3\xa0", false, R::key, k(K::alt, 133), 3},
        {"\033\xe2\x82\xac", false, R::key, k(K::ignored), 4},
        {"\033\xc3", false, R::partial, none, 0},
        {"\033\xff", false, R::key, k(K::ignored), 2},
        // a sequence cut short; with the time-out, ESC and its next byte are Alt
        {"\033[", false, R::partial, none, 0},
        {"\033O", false, R::partial, none, 0},
        {"\033[1;5", false, R::partial, none, 0},
        {"\033[15", false, R::partial, none, 0},
        {"\033[[", false, R::partial, none, 0},
        {"\033O5", false, R::partial, none, 0},
        {"\033[", true, R::key, k(K::alt, '['), 2},
        {"\033O", true, R::key, k(K::alt, 'O'), 2},
        {"\033[1;5", true, R::key, k(K::alt, '['), 2},
        // ESC ESC and a sequence: that key with Alt
        {"\033\033", false, R::partial, none, 0},
        {"\033\033", true, R::key, b(27), 1},
        {"\033\033[A", false, R::key, k(K::ignored), 4},
        {"\033\033OP", false, R::key, mod_fn(1), 4},
        {"\033\033[15~", false, R::key, mod_fn(5), 6},
        {"\033\033[", false, R::partial, none, 0},
        {"\033\033[", true, R::key, b(27), 1},
        {"\033\033a", false, R::key, b(27), 1},
        {"\033\033[99x", false, R::key, k(K::ignored), 6},
        // unknown sequences are swallowed whole
        {"\033[?1;2c", false, R::key, k(K::ignored), 7},
        {"\033[200~", false, R::key, k(K::ignored), 6},
        {"\033[1 q", false, R::key, k(K::ignored), 5},
        {"\033[9;9;9X", false, R::key, k(K::ignored), 8},
        {"\033Oz", false, R::key, k(K::ignored), 3},
        {"\033[[Z", false, R::key, k(K::ignored), 4},
        // a byte that fits no sequence ends it before that byte
        {"\033[12\033[A", false, R::key, k(K::ignored), 4},
        {"\033[1\x01", false, R::key, k(K::ignored), 3},
        {"\033O\r", false, R::key, k(K::ignored), 2},
        // only the first key is taken
        {"\033[3~x", false, R::key, k(K::del), 4},
        {"\033[A\033[B", false, R::key, k(K::up), 3},
        {"\033ab", false, R::key, k(K::alt, 'a'), 2},
    };
    for (const Case& c : cases) check(c);
}

TEST(KeyDecoder, BytesAndUtf8) {
    // A hex escape swallows every hex digit after it, so the characters that follow one directly
    // here are z, x and '(', which are not hex digits. A lead byte with a wrong follower costs one
    // byte ("\xe2\x82(" uses 1), whereas one cut off at the time-out goes as a whole ("\xe2\x82"
    // uses 2). The last four rows are overlong forms, a surrogate and a value above U+10FFFF, all
    // invalid in UTF-8.
    const Case cases[] = {
        {"a", false, R::key, b('a'), 1},
        {"ab", false, R::key, b('a'), 1},
        {"\r", false, R::key, b(13), 1},
        {"\n", false, R::key, b(10), 1},
        {"\x7f", false, R::key, b(127), 1},
        {"\x03", false, R::key, b(3), 1},
        {"\0x"sv, false, R::key, k(K::ignored), 1},
        // typed characters that code page 437 holds are its bytes
        {"\xc3\xa0", false, R::key, b(133), 2},
        {"\xc3\x87", false, R::key, b(128), 2},
        {"\xc2\xa0", false, R::key, b(255), 2},
        {"\xe2\x96\x88", false, R::key, b(219), 3},
        {"\xc3\xa0z", false, R::key, b(133), 2},
        // the rest sound the bell
        {"\xe2\x82\xac", false, R::key, k(K::untypable), 3},
        {"\xe2\x98\xba", false, R::key, k(K::untypable), 3},
        {"\xc2\x85", false, R::key, k(K::untypable), 2},
        {"\xf0\x9f\x98\x80", false, R::key, k(K::untypable), 4},
        {"\xe2\x82\xacx", false, R::key, k(K::untypable), 3},
        // split characters wait; at the time-out they are one bad character
        {"\xc3", false, R::partial, none, 0},
        {"\xe2\x82", false, R::partial, none, 0},
        {"\xf0\x9f\x98", false, R::partial, none, 0},
        {"\xc3", true, R::key, k(K::untypable), 1},
        {"\xe2\x82", true, R::key, k(K::untypable), 2},
        // invalid bytes, one at a time
        {"\x80", false, R::key, k(K::untypable), 1},
        {"\xff", false, R::key, k(K::untypable), 1},
        {"\xc3(", false, R::key, k(K::untypable), 1},
        {"\xe2\x82(", false, R::key, k(K::untypable), 1},
        {"\xc0\x80", false, R::key, k(K::untypable), 1},
        {"\xe0\x80\x80", false, R::key, k(K::untypable), 1},
        {"\xed\xa0\x80", false, R::key, k(K::untypable), 1},
        {"\xf4\x90\x80\x80", false, R::key, k(K::untypable), 1},
    };
    for (const Case& c : cases) check(c);
}

// Random input built from the bytes sequences are made of: every buffer is used
// up key by key, the time-out only settles what was cut short, and a key found
// before the time-out stays the same key after it.
TEST(KeyDecoder, AnyInputIsUsedUp) {
    // Holds lead bytes, continuation bytes and 0xFF, which is not valid anywhere in UTF-8, so
    // whole, split and broken characters all turn up among the escape sequences.
    const std::string_view alphabet =
        "\033[O;~^$@12345678ABCDPRZadqx \t\r\x7f\x80\xa0\xc3\xe2\xff"sv;
    // The fixed seed gives the same inputs on every run, so a failure can be repeated. Taking
    // remainders instead of using a standard distribution also keeps them the same across standard
    // libraries.
    std::mt19937 random(437);
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 11; an empty input skips the loop below.
        std::string in(random() % 12, ' ');
        for (char& c : in) c = alphabet[random() % alphabet.size()];
        SCOPED_TRACE(::testing::PrintToString(in));
        std::string_view rest = in;
        while (!rest.empty()) {
            // Decodes the same bytes twice, first as they stand before the time-out and then after
            // it, so the two answers can be compared.
            const Decoded open = decode_key(rest);
            const Decoded d = decode_key(rest, true);
            ASSERT_EQ(R::key, d.result);
            // This keeps the loop finite: a key that used no bytes would leave rest unchanged and
            // be decoded again without end.
            ASSERT_GE(d.used, 1u);
            // Checked before remove_prefix, whose behaviour is undefined when asked to remove more
            // than the view holds.
            ASSERT_LE(d.used, rest.size());
            if (open.result == R::key) {
                ASSERT_EQ(describe(open.key), describe(d.key));
                ASSERT_EQ(open.used, d.used);
            } else {
                // Since rest is not empty here, the one other answer allowed before the time-out
                // is that more bytes are needed.
                ASSERT_EQ(R::partial, open.result);
            }
            // Moves on by the count taken after the time-out, because a partial result uses 0
            // bytes.
            rest.remove_prefix(d.used);
        }
    }
}

// Goes from byte to code point and back, then from the glyph's UTF-8 through the decoder. This
// also requires the upper half of the table to be free of duplicates: if two bytes shared a code
// point, the lookup could return just one of them and the other would fail.
TEST(Glyphs, EveryUpperByteIsTypedAsItsGlyph) {
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never reach 256.
    for (int i = 128; i < 256; ++i) {
        const auto byte = static_cast<std::uint8_t>(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(byte, cp437_byte(cp437_code_points[byte]));
        const Decoded d = decode_key(glyph_utf8(byte));
        EXPECT_EQ(describe(b(byte)), describe(d.key));
        // The glyph must be used up whole, since bytes left over would be read as further keys.
        EXPECT_EQ(glyph_utf8(byte).size(), d.used);
    }
}

TEST(Glyphs, Utf8OfCellBytes) {
    // Byte 0 shows as an ordinary space, while 255 below is the no-break space U+00A0, so the two
    // blanks stay distinct in the output.
    EXPECT_EQ(" ", glyph_utf8(0));
    EXPECT_EQ("\u263a", glyph_utf8(1));
    EXPECT_EQ("A", glyph_utf8('A'));
    EXPECT_EQ("\u2302", glyph_utf8(127));
    EXPECT_EQ("\u00e0", glyph_utf8(133));
    EXPECT_EQ("\u2500", glyph_utf8(196));
    EXPECT_EQ("\u00a0", glyph_utf8(255));
    for (int i = 0; i < 256; ++i) {
        const std::string_view g = glyph_utf8(static_cast<std::uint8_t>(i));
        // Stops before g[0] is read, which is undefined on an empty view.
        ASSERT_FALSE(g.empty());
        // The cast matters where char is signed: a lead byte such as 0xE2 would be negative there
        // and wrongly fall below 0x20.
        EXPECT_GE(static_cast<unsigned char>(g[0]), 0x20) << i;  // never a control byte
        EXPECT_NE(0x7F, static_cast<unsigned char>(g[0])) << i;
    }
}

// The lookup answers for bytes 128 to 255 alone. U+263A is the glyph of byte 1 and still has no
// byte here, which agrees with the decoder calling it untypable; 'A' and the space have none
// either, and the decoder takes ASCII as it is typed.
TEST(Glyphs, LowerHalfAndMissingCodePointsHaveNoByte) {
    EXPECT_EQ(std::nullopt, cp437_byte(U'A'));
    EXPECT_EQ(std::nullopt, cp437_byte(U' '));
    EXPECT_EQ(std::nullopt, cp437_byte(U'\u263a'));
    EXPECT_EQ(std::nullopt, cp437_byte(U'\u20ac'));
    EXPECT_EQ(std::nullopt, cp437_byte(0));
}

}  // namespace
}  // namespace bifolix
