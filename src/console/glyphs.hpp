// Code page 437: the glyph of every cell byte, and the way back from a typed
// character to its byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bifolix {

extern const std::array<char32_t, 256> cp437_code_points;

// The UTF-8 bytes of the glyph for a cell byte. Never a control character.
std::string_view glyph_utf8(std::uint8_t byte);

// The byte 128 to 255 whose glyph is the code point, if code page 437 has one.
std::optional<std::uint8_t> cp437_byte(char32_t code_point);

}  // namespace bifolix
