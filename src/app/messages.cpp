#include "app/messages.hpp"

#include <cstdint>
#include <cstdio>

namespace bifolix {

namespace {

// The length of a well-formed UTF-8 character at the front of `bytes` whose
// code point is U+00A0 or above; 0 when there is none.
std::size_t printable_utf8(std::string_view bytes) {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    const std::size_t size = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
    if (size == 0 || bytes.size() < size) return 0;
    std::uint32_t code = lead & (0x7Fu >> size);
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<std::uint8_t>(bytes[i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3Fu);
    }
    constexpr std::uint32_t least[5] = {0, 0, 0xA0, 0x800, 0x10000};
    if (code < least[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return size;
}

}  // namespace

std::string shown_value(std::string_view value) {
    std::string out;
    while (!value.empty()) {
        const auto byte = static_cast<std::uint8_t>(value[0]);
        std::size_t used = 1;
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += value[0];
        } else if (byte == 0x1B) {
            out += "\\e";
        } else if (const std::size_t size = byte >= 0x80 ? printable_utf8(value) : 0; size > 0) {
            out.append(value.substr(0, size));
            used = size;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
        value.remove_prefix(used);
    }
    return out;
}

}  // namespace bifolix
