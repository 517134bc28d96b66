// Keys as the line editor sees them: a byte (a character key or a control
// byte), or a PC key that arrived as an escape sequence.
#pragma once

#include <cstdint>
#include <string_view>

namespace bifolix {

enum class KeyKind : std::uint8_t {
    byte,  // `byte` holds the value: 13 Return, 8 Backspace, 3 Ctrl+C, 65 "A", ...
    up,
    down,
    left,
    right,
    home,
    end,
    insert,
    del,
    page_up,
    page_down,
    ctrl_left,
    ctrl_right,
    ctrl_home,
    ctrl_end,
    ctrl_page_up,
    ctrl_page_down,
    shift_tab,
    function,           // F1 to F12 without modifiers; `byte` holds 1 to 12
    modified_function,  // F1 to F12 with Shift, Ctrl or Alt; `byte` holds 1 to 12
    alt,                // Alt with a character key; `byte` holds the character
    untypable,          // a typed character that code page 437 does not hold
    ignored,            // a key that carries nothing (keypad 5, an unknown sequence)
};

struct Key {
    KeyKind kind = KeyKind::ignored;
    std::uint8_t byte = 0;

    static constexpr Key of_byte(std::uint8_t b) { return {KeyKind::byte, b}; }
    friend constexpr bool operator==(const Key&, const Key&) = default;
};

// What the decoder made of the front of a byte buffer.
enum class DecodeResult : std::uint8_t {
    key,      // `key` was decoded from the first `used` bytes
    partial,  // the buffer ends inside a sequence: read more, or time out
    empty,    // the buffer is empty
};

struct Decoded {
    DecodeResult result = DecodeResult::empty;
    Key key;
    std::size_t used = 0;
};

// Decodes the first key of a terminal's input bytes. With `final` set (no
// more bytes came within the Esc time-out) a partial sequence is taken as
// it stands: a lone ESC is the Esc key.
Decoded decode_key(std::string_view bytes, bool final = false);

}  // namespace bifolix
