// Code page 437, the program's one character set: the glyph of every byte, and
// the conversions of UTF-8 and Windows-1252 text into it (fixed tables of
// nearest forms and of compositions, the same on every machine) and of its
// bytes back to UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bifolix {

// The glyph of each byte as a code point; byte 0 shows as a blank.
extern const std::array<char32_t, 256> cp437_code_points;

// The byte 128 to 255 whose glyph is the code point, if code page 437 has one.
// Upper half only: the glyphs of the control bytes never stand for those bytes.
std::optional<std::uint8_t> cp437_byte(char32_t code_point);

// The code page 437 bytes that stand in for a code point the code page does not
// hold (possibly none, for invisible characters), if the fixed table has it.
// Never a byte below 32 nor 127.
std::optional<std::string_view> cp437_nearest_form(char32_t code_point);

// Appends the code point as code page 437: ASCII as itself, a glyph of the upper
// half as its byte, else its nearest form, else '?'. A code point of 128 or more
// never gives a byte below 32 nor 127: the printer takes these bytes raw.
void append_cp437(char32_t code_point, std::string& out);

// The one character a base character and a combining mark of U+0300 to U+036F
// make together, if Unicode composes them (e and U+0301 make U+00E9, é).
std::optional<char32_t> composed_letter(char32_t base, char32_t mark);

// Appends UTF-8 text as code page 437. Each byte that does not start a
// well-formed sequence becomes one '?', and decoding goes on at the next byte.
// Combining marks (U+0300 to U+036F) compose with the character before them
// where Unicode composes the two (e and U+0301 make é), and vanish elsewhere.
void utf8_to_cp437(std::string_view utf8, std::string& out);

// Appends Windows-1252 text as code page 437; its five undefined bytes give '?'.
void windows1252_to_cp437(std::string_view bytes, std::string& out);

// Code page 437 bytes as UTF-8: 128 to 255 as their glyphs, the rest unchanged.
std::string cp437_to_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (below U+110000, not a surrogate).
void append_utf8(char32_t code_point, std::string& out);

}  // namespace bifolix
