// The line editor alone: key sequences and the text and cursor they leave.
#include "console/line_editor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace bifolix {
namespace {

constexpr Key k(KeyKind kind) { return Key{kind, 0}; }
// Taking an unsigned char keeps bytes above 127, such as 133 and 255, from turning negative on the
// way to the key.
constexpr Key b(unsigned char byte) { return Key::of_byte(byte); }

// Spells a string out as one byte key per character, so the cases can write typed text as a
// literal.
std::vector<Key> typed(std::string_view s) {
    std::vector<Key> keys;
    // Plain char may be signed, so the cast comes first to keep the byte in 0 to 255.
    for (char c : s) keys.push_back(b(static_cast<unsigned char>(c)));
    return keys;
}

// What a run leaves behind; bells adds up those rung by a key itself and those for a refused
// placement.
struct Outcome {
    std::string text;
    std::size_t cursor;
    int bells;
};

// Each key is pressed, and typed-ahead bytes are placed after it, as when
// every key arrives on its own.
Outcome run_keys(const std::vector<Key>& keys) {
    // A fresh editor for each run, so insert mode, text and cursor never leak from one case into
    // the next.
    LineEditor editor;
    int bells = 0;
    for (const Key& key : keys) {
        const EditEffects effects = editor.press(key);
        if (effects.bell) ++bells;
        // A false result means the pending bytes did not fit and were dropped, which counts as a
        // bell just like one reported by press().
        if (!editor.place_pending()) ++bells;
    }
    return {editor.text(), editor.cursor(), bells};
}

// Joins key sequences so that a table row reads left to right: typed("abc") + moves + typed("X")
// is one run of keys. The left side is taken by value and extended, leaving the operands as they
// were.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

TEST(LineEditor, Keys) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::string text;
        std::size_t cursor;
        int bells;
    };
    // Cursor values count from 0. In "insert", byte 11 goes to 0, byte 28 steps to 1, and X goes
    // in before the b: "aXbc" with the cursor at 2. In "Ins then Left overwrites", Left moves from
    // 3 to 2 and also ends insert mode, so X replaces the c. Tab fills with blanks to the next
    // multiple of 8: three from column 5, a full eight from column 8.
    const Case cases[] = {
        {"typing", typed("abc"), "abc", 3, 0},
        {"backspace at the end", typed("abc") + std::vector{b(8)}, "ab", 2, 0},
        {"backspace at 0 deletes the first byte",
         typed("abc") + std::vector{k(KeyKind::home), b(8)}, "bc", 0, 0},
        {"backspace on nothing", {b(8)}, "", 0, 0},
        {"overwrite", typed("abc") + std::vector{k(KeyKind::home), k(KeyKind::right)} + typed("X"),
         "aXc", 2, 0},
        {"insert", typed("abc") + std::vector{b(11), b(28), k(KeyKind::insert)} + typed("X"),
         "aXbc", 2, 0},
        {"Ins then Left overwrites",
         typed("abc") + std::vector{k(KeyKind::insert), k(KeyKind::left)} + typed("X"), "abX", 3,
         0},
        {"Del at the end does nothing", typed("ab") + std::vector{k(KeyKind::del)}, "ab", 2, 0},
        {"Del in the middle", typed("abc") + std::vector{b(29), b(29), k(KeyKind::del)}, "ac", 1,
         0},
        {"Right at the end types a blank", typed("ab") + std::vector{k(KeyKind::right)}, "ab ", 3,
         0},
        {"Left at 0", {k(KeyKind::left)}, "", 0, 0},
        {"Tab at 0", {b(9)}, "        ", 8, 0},
        {"Tab at 5", typed("abcde") + std::vector{b(9)}, "abcde   ", 8, 0},
        {"Tab at 8", typed("abcdefgh") + std::vector{b(9)}, "abcdefgh        ", 16, 0},
        {"word left twice", typed("ab  cd") + std::vector{k(KeyKind::ctrl_left)}, "ab  cd", 4, 0},
        {"word left to 0", typed("ab  cd") + std::vector{b(2), b(2)}, "ab  cd", 0, 0},
        {"word right", typed("ab  cd") + std::vector{b(11), k(KeyKind::ctrl_right)}, "ab  cd", 4,
         0},
        {"word right to the end", typed("ab  cd") + std::vector{b(11), b(6), b(6)}, "ab  cd", 6, 0},
        {"Ctrl+End", typed("abcd") + std::vector{b(29), b(29), k(KeyKind::ctrl_end)}, "ab", 2, 0},
        {"Esc", typed("abcd") + std::vector{b(27)}, "", 0, 0},
        {"Ctrl+U", typed("abcd") + std::vector{b(21)}, "", 0, 0},
        {"End", typed("abcd") + std::vector{b(11), b(14)}, "abcd", 4, 0},
        {"bell keys",
         {k(KeyKind::up), k(KeyKind::page_down), b(7), b(12), b(30), b(31), Key{KeyKind::alt, 'x'},
          Key{KeyKind::alt, '='}, k(KeyKind::shift_tab), Key{KeyKind::modified_function, 3},
          k(KeyKind::untypable)},
         "",
         0,
         11},
        {"silent keys",
         {Key{KeyKind::function, 1}, k(KeyKind::ignored), Key{KeyKind::alt, '!'}, b(0)},
         "",
         0,
         0},
        {"control bytes that type",
         {b(1), b(4), b(15), b(16), b(17), b(19), b(22), b(26), b(127)},
         "\x01\x04\x0f\x10\x11\x13\x16\x1a\x7f",
         9,
         0},
        {"accented bytes", {b(133), b(255)}, "\x85\xff", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run_keys(c.keys);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(c.cursor, r.cursor);
        EXPECT_EQ(c.bells, r.bells);
    }
}

TEST(LineEditor, TheTextNeverPasses255Bytes) {
    const std::vector<Key> full = typed(std::string(255, 'x'));
    Outcome r = run_keys(full + typed("y"));
    EXPECT_EQ(std::string(255, 'x'), r.text);
    EXPECT_EQ(1, r.bells);
    // Byte 11 puts the cursor at 0, where overwriting would keep the length at 255; only insert
    // mode makes the text try to grow there.
    r = run_keys(full + std::vector{b(11), k(KeyKind::insert)} + typed("y"));  // insert mode too
    EXPECT_EQ(255u, r.text.size());
    EXPECT_EQ(1, r.bells);
    // Tab at 250 at the end of 250 bytes would make 256: refused whole.
    r = run_keys(typed(std::string(250, 'x')) + std::vector{b(9)});
    // The next tab stop is 256, six blanks on. Five would still fit, but none is placed.
    EXPECT_EQ(std::string(250, 'x'), r.text);
    EXPECT_EQ(1, r.bells);
}

TEST(LineEditor, ABurstIsPlacedInGroupsOfSixteenAndRefusedWhole) {
    // Typed ahead: nothing is placed between the keys. 250 x make 15 groups
    // of 16 and 10 left over; with 6 y they make a group that would reach
    // 256 bytes: refused whole with one bell. The last 3 y are placed.
    LineEditor editor;
    int bells = 0;
    // press() places a group by itself once sixteen bytes are pending, and its bell reports a
    // refusal. run_keys() would not do here, since it places after every key and no group could
    // build up.
    for (int i = 0; i < 250; ++i) bells += editor.press(b('x')).bell;
    for (int i = 0; i < 9; ++i) bells += editor.press(b('y')).bell;
    // Only the three leftover y are pending now, and 240 + 3 fits, so this succeeds without a
    // bell.
    EXPECT_TRUE(editor.place_pending());
    EXPECT_EQ(1, bells);
    EXPECT_EQ(std::string(240, 'x') + "yyy", editor.text());
}

TEST(LineEditor, ReturnPlacesWhatWasTypedAheadAndEndsWithInsertOff) {
    LineEditor editor;
    editor.press(k(KeyKind::insert));
    editor.press(b('a'));
    EXPECT_TRUE(editor.has_pending());
    // The a is still pending here, so Return has to place it before ending or the text would come
    // out empty.
    const EditEffects effects = editor.press(b(13));
    EXPECT_TRUE(effects.ended);
    EXPECT_EQ("a", editor.text());
    EXPECT_FALSE(editor.insert_mode());
    // Each of these keys gets an editor of its own, so no flag can stem from an earlier key.
    EXPECT_TRUE(LineEditor().press(b(10)).ended);
    EXPECT_TRUE(LineEditor().press(b(3)).broken);
    EXPECT_TRUE(LineEditor().press(b(20)).toggle_key_line);
}

TEST(LineEditor, ReportsTheFirstChangedPosition) {
    LineEditor editor;
    for (char c : std::string("abcdef")) {
        editor.press(b(static_cast<unsigned char>(c)));
        editor.place_pending();
    }
    // Six separate placements have changed positions 0 to 5; the lowest is reported, and taking it
    // clears the record.
    EXPECT_EQ(0u, editor.take_change());
    EXPECT_EQ(std::nullopt, editor.take_change());
    editor.press(b(29));
    editor.press(b(29));
    EXPECT_EQ(std::nullopt, editor.take_change());  // cursor moves change nothing
    editor.press(b(8));
    // Two steps left take the cursor from 6 to 4, so backspace removes the d at position 3, the
    // first place where the text now differs.
    EXPECT_EQ(3u, editor.take_change());
}

}  // namespace
}  // namespace bifolix
