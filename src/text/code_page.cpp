// Code page 437 lookups: the byte each upper-half glyph stands for, and the
// UTF-8 form of a code point.
#include "text/code_page.hpp"

#include <algorithm>
#include <utility>

namespace bifolix {

namespace {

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

std::optional<std::uint8_t> cp437_byte(char32_t code_point) {
    const auto& table = upper_half_by_code();
    auto it = std::lower_bound(table.begin(), table.end(), code_point,
                               [](const CodeToByte& e, char32_t cp) { return e.first < cp; });
    if (it == table.end() || it->first != code_point) return std::nullopt;
    return it->second;
}

void append_utf8(char32_t cp, std::string& out) {
    auto put = [&out](char32_t v) { out += static_cast<char>(v); };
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
}

}  // namespace bifolix
