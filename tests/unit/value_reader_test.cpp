// The value readers of keyboard entry: entry texts in, a value or a redo
// (with an error number or none) out.
#include "console/value_reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "support.hpp"
#include "text/error.hpp"

namespace bifolix {
namespace {

using namespace std::string_literals;

using support::error_of;
using support::no_error;

// Feeds entry texts to the number reader and the text reader and checks what comes back. A number
// entry ends in one of three ways: a value, no value with no_error, which asks again, or no value
// with an error number. The number tables pass row by row through check_number, while text entries
// have a table and loop of their own. Two tests with fixed random seeds then cover far more
// entries than the tables can. The constant here fills the read column of rows that must ask
// again.
constexpr bool redo = false;

struct NumberCase {
    std::string in;
    // Consulted only when error is no_error. Overflow and type mismatch rows carry true here, yet
    // still expect no value.
    bool read;  // false: the entry asks again
    Number value;
    int error;
};

// Settles the error first, then whether there is a value, then the value itself. The order matters
// because a row with an error has a value column that means nothing.
void check_number(const NumberCase& c) {
    SCOPED_TRACE("\"" + c.in + "\"");
    const EntryValue<Number> read = read_number_entry(c.in);
    const std::optional<Number> out = read.value;
    EXPECT_EQ(c.error, read.error);
    if (c.error != no_error) {
        EXPECT_FALSE(out.has_value());
        return;
    }
    // Fatal on a mismatch, since the lines below dereference out. It leaves only this helper, so
    // the caller's loop goes on to the next row.
    ASSERT_EQ(c.read, out.has_value());
    if (!c.read) return;
    EXPECT_EQ(c.value, *out);
    // -0.0 == 0.0 holds, so the comparison above cannot tell them apart; the sign bit can. This is
    // what the "-0" and "-0.0e7" rows rely on.
    EXPECT_FALSE(std::signbit(*out) && *out == 0) << "negative zero";
}

TEST(ReadNumberEntry, DecimalForms) {
    // Blanks may stand between the parts, so "1 e 3" is 1000. "1e+" is 1 but "1e" asks again, and
    // ".e5" is 0 but "e5" asks again. 16777217 lies halfway between two singles and goes to the
    // even one, 16777216. Digits and exponent must be weighed together: 299 zeros and a 1 after
    // the point, times 1e300, is exactly 1. Too small a value becomes 0 without an error; too
    // large a one is an overflow, even with junk after it.
    const NumberCase cases[] = {
        {"12", true, 12, no_error},
        {" -3.5 ", true, -3.5f, no_error},
        {"1 2", true, 12, no_error},
        {"- 5", true, -5, no_error},
        {"+7", true, 7, no_error},
        {"1 . 5", true, 1.5f, no_error},
        {"1\r2", true, 12, no_error},
        {"\t12\n", true, 12, no_error},
        {".5", true, 0.5f, no_error},
        {"5.", true, 5, no_error},
        {"00012", true, 12, no_error},
        {"0.1", true, 0.1f, no_error},
        {"1e3", true, 1000, no_error},
        {"1D3", true, 1000, no_error},
        {"1E3", true, 1000, no_error},
        {"1d3", true, 1000, no_error},
        {"1.5e1", true, 15, no_error},
        {"1e-3", true, 0.001f, no_error},
        {"1E+2", true, 100, no_error},
        {"25E-1", true, 2.5f, no_error},
        {"1e0005", true, 1e5f, no_error},
        {"1 e 3", true, 1000, no_error},
        {"1e+", true, 1, no_error},  // a sign makes the exponent; no digits is 0
        {".e5", true, 0, no_error},
        {"-0", true, 0, no_error},
        {"-0.0e7", true, 0, no_error},
        // no digits at all is 0
        {"", true, 0, no_error},
        {"   ", true, 0, no_error},
        {"-", true, 0, no_error},
        {"+", true, 0, no_error},
        {".", true, 0, no_error},
        // worked out exactly, then rounded once to double and once to single
        {"16777217", true, 16777216, no_error},
        {"123456789012345678901234567890", true, 1.2345679e29f, no_error},
        {"0.1000000000000000055511151231257827", true, 0.1f, no_error},
        {"3.4028234e38", true, FLT_MAX, no_error},
        {"-3.4028234E+38", true, -FLT_MAX, no_error},
        {"1e-50", true, 0, no_error},
        {"1.401298e-45", true, std::nextafter(0.0f, 1.0f), no_error},
        {"0." + std::string(299, '0') + "1e300", true, 1, no_error},
        {"1" + std::string(45, '0') + "e-45", true, 1, no_error},
        {"0." + std::string(300, '0') + "1", true, 0, no_error},
        {"1e-99999999999999999999", true, 0, no_error},
        {"1E39", true, 0, err::overflow},
        {"-1E39", true, 0, err::overflow},
        {"3.5e38", true, 0, err::overflow},
        {"1" + std::string(39, '0'), true, 0, err::overflow},
        {"1" + std::string(400, '0'), true, 0, err::overflow},
        {"1e99999999999999999999", true, 0, err::overflow},
        {"1E39 x", true, 0, err::overflow},  // the error comes first
        // not one item followed by blanks
        {"8,5", redo, 0, no_error},
        {"abc", redo, 0, no_error},
        {"12abc", redo, 0, no_error},
        {"1e", redo, 0, no_error},
        {"1 e", redo, 0, no_error},
        {"1ex", redo, 0, no_error},
        {"1 2 x", redo, 0, no_error},
        {"1.5.3", redo, 0, no_error},
        {"1e5e", redo, 0, no_error},
        {"1e5.5", redo, 0, no_error},
        {"e5", redo, 0, no_error},
        {"--5", redo, 0, no_error},
        {"+-5", redo, 0, no_error},
        {"5-", redo, 0, no_error},
        {"1e--3", redo, 0, no_error},
        {"0x1F", redo, 0, no_error},
        {"1,000", redo, 0, no_error},
        {",", redo, 0, no_error},
        {"12,", redo, 0, no_error},
        {"5\x85", redo, 0, no_error},
        {"5\0"s, redo, 0, no_error},
    };
    for (const NumberCase& c : cases) check_number(c);
}

TEST(ReadNumberEntry, RadixForms) {
    // The digits are a bit pattern, and its size picks the sign. Up to 16 bits it reads as a
    // signed 16-bit value, so &H8000 is 32768 - 65536 = -32768. Up to 32 bits it reads as signed
    // 32-bit, so &H10000 is 65536 and &HFFFFFFFF is -1. Anything wider overflows, though leading
    // zeros do not count as width. &H7FFFFFFF shows as 2147483648 because a single cannot hold
    // 2147483647.
    const NumberCase cases[] = {
        {"&H1F", true, 31, no_error},
        {"&h1f", true, 31, no_error},
        {" &H1F ", true, 31, no_error},
        {"&HE5", true, 229, no_error},  // no exponent in a radix form
        {"&17", true, 15, no_error},
        {"&O17", true, 15, no_error},
        {"&o17", true, 15, no_error},
        {"&0", true, 0, no_error},
        {"&HFFFF", true, -1, no_error},
        {"&H7FFF", true, 32767, no_error},
        {"&H8000", true, -32768, no_error},
        {"&O177777", true, -1, no_error},
        {"&H10000", true, 65536, no_error},
        {"&H7FFFFFFF", true, 2147483648.0f, no_error},
        {"&H80000000", true, -2147483648.0f, no_error},
        {"&HFFFFFFFF", true, -1, no_error},
        {"&37777777777", true, -1, no_error},
        {"&H0000000000001F", true, 31, no_error},
        {"&H100000000", true, 0, err::overflow},
        {"&O40000000000", true, 0, err::overflow},
        {"&HFFFFFFFFFFFFFFFFFFFF", true, 0, err::overflow},
        // an ampersand form needs digits, and holds no blanks
        {"&", redo, 0, no_error},
        {"&H", redo, 0, no_error},
        {"&O", redo, 0, no_error},
        {"& ", redo, 0, no_error},
        {"&8", redo, 0, no_error},
        {"&19", redo, 0, no_error},
        {"&O8", redo, 0, no_error},
        {"&HG", redo, 0, no_error},
        {"&H1G", redo, 0, no_error},
        {"&H 1F", redo, 0, no_error},
        {"& H1F", redo, 0, no_error},
        {"&H1F.5", redo, 0, no_error},
        {"-&H1F", redo, 0, no_error},
        {"&X1F", redo, 0, no_error},
    };
    for (const NumberCase& c : cases) check_number(c);
}

TEST(ReadNumberEntry, TypeMarks) {
    // With % or & a decimal number must be plain digits, so "1e2%" and "5.%" are mismatches though
    // both are whole. The range is checked before rounding to single: 2147483647& passes and
    // 2147483648& fails, although both round to the same single. Under %, a value too large even
    // for a single is a mismatch, while under ! it stays an overflow. A second mark asks again.
    const NumberCase cases[] = {
        {"5%", true, 5, no_error},
        {"5!", true, 5, no_error},
        {"5#", true, 5, no_error},
        {"5&", true, 5, no_error},
        {"2.5!", true, 2.5f, no_error},
        {"2.5#", true, 2.5f, no_error},
        {"1e3!", true, 1000, no_error},
        {" 5% ", true, 5, no_error},
        {"5 %", true, 5, no_error},  // blanks between the parts of a decimal number
        {"32767%", true, 32767, no_error},
        {"-32768%", true, -32768, no_error},
        {"2147483647&", true, 2147483648.0f, no_error},
        {"-2147483648&", true, -2147483648.0f, no_error},
        {"%", true, 0, no_error},
        {"&HFFFF%", true, -1, no_error},
        {"&H10000&", true, 65536, no_error},
        {"&H1F!", true, 31, no_error},
        {"2.5%", true, 0, err::type_mismatch},
        {"40000%", true, 0, err::type_mismatch},
        {"32768%", true, 0, err::type_mismatch},
        {"-32769%", true, 0, err::type_mismatch},
        {"1e2%", true, 0, err::type_mismatch},
        {"5.%", true, 0, err::type_mismatch},
        {"1.5&", true, 0, err::type_mismatch},
        {"1e2&", true, 0, err::type_mismatch},
        {"2147483648&", true, 0, err::type_mismatch},
        {"-2147483649&", true, 0, err::type_mismatch},
        {"&H10000%", true, 0, err::type_mismatch},
        {"1E39%", true, 0, err::type_mismatch},
        {"1E39!", true, 0, err::overflow},
        {"5%%", redo, 0, no_error},
        {"5!!", redo, 0, no_error},
        {"5!%", redo, 0, no_error},
        {"5$", redo, 0, no_error},
        {"&H1F %", redo, 0, no_error},
    };
    for (const NumberCase& c : cases) check_number(c);
}

TEST(ReadTextEntry, OneItemThenBlanks) {
    struct Case {
        std::string in;
        bool read;
        std::string value;
    };
    // An unquoted item loses the blanks before it and the spaces after it, and any comma makes the
    // entry ask again. A quote opens a quoted item only at the start; in ab"c it is an ordinary
    // byte. Inside quotes commas and spaces are kept, and a missing closing quote takes everything
    // to the end. After a closing quote only blanks may follow, and a carriage return is not one
    // of them.
    const Case cases[] = {
        {" a.txt ", true, "a.txt"},
        {"copia a,b", redo, ""},
        {"\"copia a,b\"", true, "copia a,b"},
        {"  \"ab \"  ", true, "ab "},
        {"ab\"c", true, "ab\"c"},
        {"", true, ""},
        {"   ", true, ""},
        {"\t\n ", true, ""},
        {"\"abc", true, "abc"},
        {"\"ab, c ", true, "ab, c "},
        {"\"\"", true, ""},
        {"\"\" \t\n", true, ""},
        {" \t\"  \"", true, "  "},
        {"a b  ", true, "a b"},
        {"ab\t", true, "ab\t"},  // only byte 32 is trimmed from the end
        {"\tab", true, "ab"},
        {"ab\r", true, "ab\r"},
        {"'x'", true, "'x'"},
        {"\x85\xff\x01", true, "\x85\xff\x01"},
        {"a\0b"s, true, "a\0b"s},
        {"\"ab\"c", redo, ""},
        {"\"ab\" c", redo, ""},
        {"\"ab\",", redo, ""},
        {"\"a,b\",\"c\"", redo, ""},
        {"a,", redo, ""},
        {",", redo, ""},
        {",a", redo, ""},
        {"a ,b", redo, ""},
        {"\"ab\"\r", redo, ""},
        {std::string(255, 'x'), true, std::string(255, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.in + "\"");
        const std::optional<Text> out = read_text_entry(c.in).value;
        // Fatal on a mismatch, because out is dereferenced next.
        ASSERT_EQ(c.read, out.has_value());
        if (c.read) {
            EXPECT_EQ(c.value, out->bytes());
        }
    }
}

// Nine significant digits name every float exactly, so reading them back must
// give the same float: the value is worked out from all the digits at once.
TEST(ReadNumberEntry, NineDigitsReadBackExactly) {
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(4242);
    for (int i = 0; i < 20000; ++i) {
        // Random bits rather than random values reach the whole exponent range, subnormals
        // included. Patterns for infinity and NaN turn up too and are skipped, as they have no
        // digits to read.
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (!std::isfinite(v)) continue;
        char text[32];
        // Both formats give nine significant digits: %.8e has one before the point and eight
        // after. For 0.1f they print " 0.100000001 " and "1.00000001e-01", so plain and exponent
        // forms, with and without blanks around them, are covered.
        std::snprintf(text, sizeof text, i % 2 ? " %.9g " : "%.8e", static_cast<double>(v));
        SCOPED_TRACE(text);
        const std::optional<Number> out = read_number_entry(text).value;
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(v == 0 ? 0.0f : v, *out);
    }
}

// Any mix of the bytes the readers look at: only errors 6 and 13 come out,
// and a text read is a piece of the entry.
TEST(ValueReaders, RandomEntries) {
    const std::string alphabet = "0123456789.+-eEdD&HhOoFf%!#,\" \t\n\rx\x85";
    std::mt19937 random(7);
    for (int i = 0; i < 50000; ++i) {
        // Lengths run from 0 to 11, so the empty entry is included. The spaces are placeholders
        // that the next line overwrites.
        std::string in(random() % 12, ' ');
        for (char& c : in) c = alphabet[random() % alphabet.size()];
        SCOPED_TRACE("\"" + in + "\"");
        const int error = read_number_entry(in).error;
        EXPECT_TRUE(error == no_error || error == err::overflow || error == err::type_mismatch);
        const std::optional<Text> text = read_text_entry(in).value;
        if (text) {
            // Holds because the reader only strips from the ends and never drops a byte from the
            // middle. An empty text is found at position 0 of any entry.
            EXPECT_NE(std::string::npos, in.find(text->view()));
        }
    }
}

}  // namespace
}  // namespace bifolix
