#include "app/messages.hpp"

#include <cstdint>
#include <cstdio>

#include "text/utf8.hpp"

namespace bifolix {

namespace {

// The length of a well-formed UTF-8 character at the front of `bytes` whose
// code point is U+00A0 or above; 0 when there is none.
std::size_t printable_utf8(std::string_view bytes) {
    const Utf8Char c = utf8_next(bytes);
    return c.status == Utf8Status::complete && c.code_point >= 0xA0 ? c.length : 0;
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
