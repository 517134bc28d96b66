// Text operations and the error texts: lengths, positions from 1, the
// 32,767-byte limit and the error numbers it raises.
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support.hpp"
#include "text/error.hpp"

namespace bifolix {
namespace {

using namespace std::string_literals;

using support::error_of;
using support::no_error;

// Exercises a byte text type: cutting, building, joining, comparing and upper-casing it, then the
// messages and throwing of numbered errors. The table tests trace each row, so a failure names its
// input. Calls that may be refused run inside error_of, which hands back the error number, or
// no_error when nothing was thrown. Contents are read back through bytes(), so NUL and bytes above
// 127 count like the others. No state is shared between the tests, so their order does not matter.
TEST(Text, Substring) {
    struct Case {
        std::string text;
        int start;
        int count;
        std::string out;
        int error;
    };
    // A count past the end is cut short: from 4, a count of 10 yields the three bytes "def". A
    // start past the end gives an empty text, not an error, but a start below 1 or a negative
    // count is refused. The arguments are judged even when nothing could be copied, as in start 9,
    // count -1 on "abc".
    const Case cases[] = {
        {"abcdef", 1, 3, "abc", no_error},
        {"abcdef", 3, 2, "cd", no_error},
        {"abcdef", 6, 1, "f", no_error},
        {"abcdef", 4, 10, "def", no_error},
        {"abcdef", 2, 32767, "bcdef", no_error},
        {"abcdef", 7, 1, "", no_error},
        {"abcdef", 32767, 5, "", no_error},
        {"abcdef", 1, 0, "", no_error},
        {"", 1, 1, "", no_error},
        {"a\0b\xff"s, 2, 3, "\0b\xff"s, no_error},
        {"abcdef", 0, 1, "", err::illegal_function_call},
        {"abcdef", -1, 1, "", err::illegal_function_call},
        {"abcdef", 1, -1, "", err::illegal_function_call},
        {"", 0, 0, "", err::illegal_function_call},
        {"abc", 9, -1, "", err::illegal_function_call},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.start) + " " + std::to_string(c.count));
        Text out;
        EXPECT_EQ(c.error, error_of([&] { out = substring(Text(c.text), c.start, c.count); }));
        // After a refused call the assignment never ran, so out is still the empty default that
        // the error rows expect.
        EXPECT_EQ(c.out, out.bytes());
    }
}

TEST(Text, BlanksAndCharText) {
    EXPECT_EQ("", blanks(0).bytes());
    EXPECT_EQ("   ", blanks(3).bytes());
    EXPECT_EQ(32767, text_length(blanks(32767)));
    EXPECT_EQ(err::illegal_function_call, error_of([] { blanks(-1); }));
    EXPECT_EQ(err::illegal_function_call, error_of([] { blanks(32768); }));

    // The s suffix keeps the NUL as one real byte; a plain literal would compare as an empty
    // string.
    EXPECT_EQ("\0"s, char_text(0).bytes());
    EXPECT_EQ("A", char_text(65).bytes());
    EXPECT_EQ("\xff", char_text(255).bytes());
    EXPECT_EQ(err::illegal_function_call, error_of([] { char_text(-1); }));
    EXPECT_EQ(err::illegal_function_call, error_of([] { char_text(256); }));
}

TEST(Text, UpperCaseChangesOnlyAsciiLetters) {
    // Each byte sits at the index equal to its own value, so position b of the result shows what
    // became of byte b.
    const std::string all = [] {
        std::string s;
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    const Text upper = upper_case(Text(all));
    // Fatal on a mismatch, because the loop below indexes all 256 places.
    ASSERT_EQ(256u, upper.size());
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // Only 'a' to 'z' move: 97 becomes 65, while 123 stays 123.
        const int want = b >= 'a' && b <= 'z' ? b - 32 : b;
        EXPECT_EQ(want, upper[static_cast<std::size_t>(b)]);
    }
    EXPECT_EQ("CITT\x85 \x82", upper_case("citt\x85 \x82").bytes());
}

TEST(Text, LengthLimitOnEveryWayIn) {
    EXPECT_EQ(0, text_length(Text()));
    EXPECT_EQ(4, text_length(Text("a\0bc"s)));
    const std::string longest(32767, 'x');
    // The braces matter: Text(longest); as a statement would declare a new variable named longest
    // and test nothing.
    EXPECT_EQ(no_error, error_of([&] { Text{longest}; }));
    // The joined string is a temporary that lives to the end of the full expression, so the view
    // stays valid during construction.
    EXPECT_EQ(err::illegal_function_call, error_of([&] { Text{std::string_view(longest + "x")}; }));
    EXPECT_EQ(err::illegal_function_call, error_of([&] { Text(std::string(longest + "x")); }));

    // 16384 + 16383 is exactly 32767 and passes; 16384 + 16384 is 32768, one too many.
    Text half(std::string(16384, 'a'));
    EXPECT_EQ(32767, text_length(half + Text(std::string(16383, 'b'))));
    EXPECT_EQ(err::illegal_function_call, error_of([&] { half + half; }));
    EXPECT_EQ(err::illegal_function_call, error_of([&] { half += half; }));
    EXPECT_EQ(16384, text_length(half));  // a refused join changes nothing

    EXPECT_EQ("ab\0c"s, (Text("ab") + Text("\0c"s)).bytes());
    Text t("x");
    t += std::string_view("yz");
    EXPECT_EQ("xyz", t.bytes());
}

// Rows such as "a" against "a\0" differ only in length, which a comparison that stopped at a NUL
// would miss.
TEST(Text, EqualOnlyWhenLengthAndBytesAgree) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"a\0b"s, "a\0b"s, true},
        {"a\0b"s, "a\0c"s, false},
        {"a"s, "a\0"s, false},
        {"\x85", "\x85", true},
        {"\x85", "\x86", false},
        {"abc", "ABC", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + "|" + c.b);
        EXPECT_EQ(c.equal, Text(c.a) == Text(c.b));
        EXPECT_EQ(!c.equal, Text(c.a) != Text(c.b));
    }
}

// The fallback rows take numbers below, between and above the known ones; -6 must not be read as
// 6.
TEST(ErrorText, EveryNumberAndTheFallback) {
    const std::pair<int, const char*> cases[] = {
        {5, "Chiamata di funzione non lecita"},
        {6, "Overflow"},
        {7, "Memoria esaurita"},
        {13, "Mancata corrispondenza dei tipi"},
        {14, "Spazio stringhe esaurito"},
        {16, "Formula a stringa troppo complessa"},
        {24, "Timeout di periferica"},
        {25, "Difetto di periferica"},
        {27, "Carta esaurita"},
        {52, "Nome o numero di file errato"},
        {53, "File non trovato"},
        {54, "Errata modalit\x85 di accesso al file"},
        {55, "File gi\x85 aperto"},
        {57, "Errore di I/O su periferica"},
        {62, "Input oltre la fine del file"},
        {64, "Nome del file errato"},
        {68, "Periferica non disponibile"},
        {70, "Permesso negato"},
        {71, "Disco non pronto"},
        {72, "Errore di supporto del disco"},
        {75, "Errore di accesso al percorso di ricerca del file"},
        {76, "Percorso di ricerca non trovato"},
        {0, "Errore non visualizzabile"},
        {1, "Errore non visualizzabile"},
        {-6, "Errore non visualizzabile"},
        {26, "Errore non visualizzabile"},
        {77, "Errore non visualizzabile"},
        {255, "Errore non visualizzabile"},
    };
    for (const auto& [number, text] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(text, error_text(number));
        // what() gives a C string, so the characters are compared here, not the pointers.
        EXPECT_STREQ(text, Error(number).what());
    }
}

TEST(ErrorText, RaiseErrorThrowsTheNumber) {
    EXPECT_EQ(err::device_fault, error_of([] { raise_error(err::device_fault); }));
    // The number is written out, which ties the constant input_past_end to 62.
    EXPECT_EQ(62, error_of([] { raise_error(err::input_past_end); }));
}

}  // namespace
}  // namespace bifolix
