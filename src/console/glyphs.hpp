// The glyph shown for every cell byte, as UTF-8 for the terminal. The code
// page itself (the table and the way back to a byte) is in the text layer.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/code_page.hpp"

namespace bifolix {

// The UTF-8 bytes of the glyph for a cell byte. Never a control character.
std::string_view glyph_utf8(std::uint8_t byte);

}  // namespace bifolix
