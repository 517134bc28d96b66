// UTF-8 decoded in one place: the character at the front of some bytes, for every
// reader of UTF-8 (file lines, the count's check, typed keys, messages, job
// titles). Well-formed means the shortest form, no surrogate, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bifolix {

enum class Utf8Status : std::uint8_t {
    complete,   // a well-formed character
    cut_off,    // the bytes end inside a well-formed beginning of one
    malformed,  // the bytes begin no character
};

struct Utf8Char {
    char32_t code_point = 0;  // when complete
    // The bytes used: the character's when complete, all that were given when cut
    // off, and when malformed the well-formed beginning before the fault (at least
    // the first byte).
    std::uint8_t length = 1;
    Utf8Status status = Utf8Status::malformed;
};

// The length of the character `lead` begins: 1 for ASCII, 2 to 4 for a lead
// byte, 0 for a byte that begins none (a continuation, C0, C1, F5 to FF).
constexpr int utf8_length(std::uint8_t lead) {
    return lead < 0x80   ? 1
           : lead < 0xC2 ? 0
           : lead < 0xE0 ? 2
           : lead < 0xF0 ? 3
           : lead < 0xF5 ? 4
                         : 0;
}

// The character at the front of [p, end), which holds at least one byte.
// Inlined: the conversion of file lines asks for every character.
[[gnu::always_inline]] inline Utf8Char utf8_next(const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t lead = p[0];
    if (lead < 0x80) return {lead, 1, Utf8Status::complete};
    const auto available = static_cast<std::size_t>(end - p);
    // Two bytes, the accented letters, first: any continuation will do.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (available < 2) return {0, 1, Utf8Status::cut_off};
        if ((p[1] & 0xC0) != 0x80) return {};
        return {static_cast<char32_t>((lead & 0x1Fu) << 6 | (p[1] & 0x3Fu)), 2,
                Utf8Status::complete};
    }
    const int length = utf8_length(lead);
    if (length == 0) return {};
    // The second byte's range rules out the overlong forms, the surrogates and
    // everything above U+10FFFF.
    std::uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    std::uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    char32_t code_point = lead & (0x7Fu >> length);
    for (std::uint8_t i = 1; i < length; ++i) {
        if (i == available) return {0, i, Utf8Status::cut_off};
        const std::uint8_t next = p[i];
        if (next < low || next > high) return {0, i, Utf8Status::malformed};
        low = 0x80;
        high = 0xBF;
        code_point = code_point << 6 | (next & 0x3Fu);
    }
    return {code_point, static_cast<std::uint8_t>(length), Utf8Status::complete};
}

// The same over characters, `bytes` not empty.
[[gnu::always_inline]] inline Utf8Char utf8_next(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return utf8_next(p, p + bytes.size());
}

}  // namespace bifolix
