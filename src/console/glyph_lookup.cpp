// The UTF-8 text of each cell byte's glyph, built once, on first use, from the
// code page 437 table.
#include <algorithm>
#include <string>

#include "console/glyphs.hpp"

namespace bifolix {

namespace {

struct Utf8Glyph {
    std::array<char, 4> bytes{};
    std::uint8_t size = 0;
};

const std::array<Utf8Glyph, 256>& utf8_glyphs() {
    static const std::array<Utf8Glyph, 256> glyphs = [] {
        std::array<Utf8Glyph, 256> out;
        std::string utf8;
        for (std::size_t b = 0; b < out.size(); ++b) {
            utf8.clear();
            append_utf8(cp437_code_points[b], utf8);
            std::copy(utf8.begin(), utf8.end(), out[b].bytes.begin());
            out[b].size = static_cast<std::uint8_t>(utf8.size());
        }
        return out;
    }();
    return glyphs;
}

}  // namespace

std::string_view glyph_utf8(std::uint8_t byte) {
    const Utf8Glyph& g = utf8_glyphs()[byte];
    return {g.bytes.data(), g.size};
}

}  // namespace bifolix
