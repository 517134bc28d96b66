// Code page 437, the program's one character set: the glyph of every byte and
// the way back from a glyph to its byte.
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

// Appends the UTF-8 form of a code point (below U+110000, not a surrogate).
void append_utf8(char32_t code_point, std::string& out);

}  // namespace bifolix
