// The one UTF-8 decoder: a table of characters, cut-off and malformed forms; every code point
// back from its own bytes; and every pair of a first and a second byte, complete only as the
// shortest form of a code point that is neither a surrogate nor above U+10FFFF.
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/code_page.hpp"

namespace bifolix {
namespace {

using S = Utf8Status;

TEST(Utf8, NextCharacter) {
    struct Case {
        std::string bytes;
        S status;
        int length;
        char32_t code_point = 0;
    };
    const Case cases[] = {
        {"a", S::complete, 1, 'a'},
        {std::string(1, '\0'), S::complete, 1, 0},
        {"\x7f", S::complete, 1, 0x7F},
        {"\xc3\xa9x", S::complete, 2, 0xE9},
        {"\xc2\x80", S::complete, 2, 0x80},
        {"\xdf\xbf", S::complete, 2, 0x7FF},
        {"\xe0\xa0\x80", S::complete, 3, 0x800},
        {"\xe2\x80\x9c", S::complete, 3, 0x201C},
        {"\xed\x9f\xbf", S::complete, 3, 0xD7FF},
        {"\xee\x80\x80", S::complete, 3, 0xE000},
        {"\xef\xbf\xbf", S::complete, 3, 0xFFFF},
        {"\xf0\x90\x80\x80", S::complete, 4, 0x10000},
        {"\xf4\x8f\xbf\xbf", S::complete, 4, 0x10FFFF},
        // Cut off: all the bytes given, a well-formed beginning.
        {"\xc3", S::cut_off, 1},
        {"\xe2\x80", S::cut_off, 2},
        {"\xf0\x9f\x98", S::cut_off, 3},
        {"\xe0", S::cut_off, 1},
        // Malformed: the well-formed beginning before the fault, at least the first byte.
        {"\x80", S::malformed, 1},
        {"\xbf\x80", S::malformed, 1},
        {"\xc0\x80", S::malformed, 1},  // overlong
        {"\xc1\xbf", S::malformed, 1},
        {"\xc3"
         "a",
         S::malformed, 1},
        {"\xc3\xc3\xa9", S::malformed, 1},
        {"\xe0\x9f\xbf", S::malformed, 1},  // overlong
        {"\xed\xa0\x80", S::malformed, 1},  // a surrogate
        {"\xe2\x80"
         "a",
         S::malformed, 2},
        {"\xf0\x8f\xbf\xbf", S::malformed, 1},  // overlong
        {"\xf4\x90\x80\x80", S::malformed, 1},  // above U+10FFFF
        {"\xf0\x9f\x98"
         "a",
         S::malformed, 3},
        {"\xf5\x80\x80\x80", S::malformed, 1},
        {"\xff", S::malformed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const Utf8Char got = utf8_next(c.bytes);
        EXPECT_EQ(c.status, got.status);
        EXPECT_EQ(c.length, got.length);
        if (c.status == S::complete) {
            EXPECT_EQ(std::uint32_t{c.code_point}, std::uint32_t{got.code_point});
        }
    }
}

TEST(Utf8, EveryCodePointFromItsBytes) {
    for (std::uint32_t cp = 0; cp < 0x110000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string bytes;
        append_utf8(cp, bytes);
        const Utf8Char got = utf8_next(bytes);
        ASSERT_EQ(S::complete, got.status) << std::hex << cp;
        ASSERT_EQ(cp, std::uint32_t{got.code_point}) << std::hex << cp;
        ASSERT_EQ(bytes.size(), got.length) << std::hex << cp;
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(utf8_length(std::uint8_t(bytes[0]))));
        for (std::size_t cut = 1; cut < bytes.size(); ++cut)
            ASSERT_EQ(S::cut_off, utf8_next(bytes.substr(0, cut)).status) << std::hex << cp;
    }
}

TEST(Utf8, CompleteOnlyAsTheShortestFormOfACodePoint) {
    for (int first = 0x80; first < 0x100; ++first) {
        for (int second = 0; second < 0x100; ++second) {
            const std::string bytes = {static_cast<char>(first), static_cast<char>(second), '\x80',
                                       '\x80'};
            const Utf8Char got = utf8_next(bytes);
            if (got.status != S::complete) continue;
            const bool surrogate = got.code_point >= 0xD800 && got.code_point <= 0xDFFF;
            ASSERT_FALSE(surrogate || got.code_point > 0x10FFFF) << first << " " << second;
            std::string shortest;
            append_utf8(got.code_point, shortest);
            ASSERT_EQ(shortest, bytes.substr(0, got.length)) << first << " " << second;
        }
    }
}

}  // namespace
}  // namespace bifolix
