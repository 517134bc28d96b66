// Lookups over the code page 437 table: the UTF-8 text of each cell byte's
// glyph, and the byte 128 to 255 a typed character stands for. Both tables are
// built once, on first use, from cp437_code_points.
#include <algorithm>
#include <utility>

#include "console/glyphs.hpp"

namespace bifolix {

namespace {

struct Utf8Glyph {
    std::array<char, 4> bytes{};
    std::uint8_t size = 0;
};

Utf8Glyph encode_utf8(char32_t cp) {
    Utf8Glyph g;
    auto put = [&g](unsigned v) { g.bytes[g.size++] = static_cast<char>(v); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
    return g;
}

const std::array<Utf8Glyph, 256>& utf8_glyphs() {
    static const std::array<Utf8Glyph, 256> glyphs = [] {
        std::array<Utf8Glyph, 256> out;
        for (std::size_t b = 0; b < out.size(); ++b) out[b] = encode_utf8(cp437_code_points[b]);
        return out;
    }();
    return glyphs;
}

// Only the upper half: a typed ASCII character arrives as itself, and the
// glyphs of the control bytes (smileys, arrows) are not typed as those bytes.
using CodeToByte = std::pair<char32_t, std::uint8_t>;

const std::array<CodeToByte, 128>& upper_half_by_code() {
    static const std::array<CodeToByte, 128> table = [] {
        std::array<CodeToByte, 128> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = {cp437_code_points[128 + i], static_cast<std::uint8_t>(128 + i)};
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return table;
}

}  // namespace

std::string_view glyph_utf8(std::uint8_t byte) {
    const Utf8Glyph& g = utf8_glyphs()[byte];
    return {g.bytes.data(), g.size};
}

std::optional<std::uint8_t> cp437_byte(char32_t code_point) {
    const auto& table = upper_half_by_code();
    auto it = std::lower_bound(table.begin(), table.end(), code_point,
                               [](const CodeToByte& e, char32_t cp) { return e.first < cp; });
    if (it == table.end() || it->first != code_point) return std::nullopt;
    return it->second;
}

}  // namespace bifolix
