// Where keyboard entries get their keys: a terminal in raw mode, whose escape
// sequences are decoded with an Esc time-out, or a redirected stream, whose
// bytes are keys as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/keys.hpp"

namespace bifolix {

class KeySource {
public:
    virtual ~KeySource() = default;
    // Blocks for the next key; nothing once the input has ended.
    virtual std::optional<Key> next_key() = 0;
    // A complete key has already been typed (never blocks).
    virtual bool key_waiting() = 0;
    // Drops every key already typed.
    virtual void discard_waiting() = 0;
};

// Reads a terminal already in raw mode. A sequence cut short waits up to
// escape_timeout_ms for its rest, then is taken as it stands (ESC alone is Esc).
class TerminalKeyboard final : public KeySource {
public:
    static constexpr int escape_timeout_ms = 50;

    // A key, the end of the input, or a wait cut short by a stop or a
    // resize that the session must see to first.
    struct Read {
        enum class Result { key, ended, interrupted } result;
        Key key;
    };

    explicit TerminalKeyboard(int fd);
    // With `for_events`, a stop or a resize cuts the wait for a key short.
    Read read_key(bool for_events);
    std::optional<Key> next_key() override;
    bool key_waiting() override;
    void discard_waiting() override;
    // Waits up to timeout_ms for the terminal's answer to "\e[6n" and takes
    // it out of the input; keys typed around it stay.
    std::optional<std::pair<int, int>> read_cursor_report(int timeout_ms);

private:
    bool read_ready(int timeout_ms);  // false when nothing came in time
    bool read_some(bool for_events);  // blocks for a byte; false when an event came first
    Key take(const Decoded& d);

    int fd_;
    bool ended_ = false;
    std::string buffer_;
};

// Reads a file or pipe: one byte one key, no escape decoding. A 10 right after
// a 13 is skipped, so scripts with CR LF and with LF line ends both work. No
// byte beyond the key in use is taken for good: a pipe is read a byte at a
// time, a file ahead but given back.
class StreamKeyboard final : public KeySource {
public:
    explicit StreamKeyboard(int fd);
    std::optional<Key> next_key() override;
    bool key_waiting() override;
    void discard_waiting() override;
    // The input as the next reader should find it (a shell command, or
    // whoever reads after the program): what was read ahead goes back, and
    // the LF of a CR LF that ended the last entry is taken when it is there.
    void release_input();

private:
    std::optional<std::uint8_t> peek();
    bool fill(bool block);  // false when no byte came
    void skip_line_feed_after_return();

    int fd_;
    std::size_t chunk_;  // bytes a read
    bool ended_ = false;
    bool after_return_ = false;  // the last byte taken from the stream was 13
    std::string buffer_;
    std::size_t next_ = 0;
};

// The row and column of a cursor position report "\033[row;colR" (the whole of
// `bytes`), or nothing when it is not one.
std::optional<std::pair<int, int>> parse_cursor_report(std::string_view bytes);

}  // namespace bifolix
