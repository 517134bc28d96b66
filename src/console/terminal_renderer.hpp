// The terminal back end: mirrors each change of the screen model on an
// ECMA-48 terminal as it happens (a run of glyphs, a scroll of the print
// window, a clear); it repaints from the model only when the terminal lost
// what it showed (a stop, a resize). It remembers the
// cursor position and colours it last sent and sends only differences.
// Bytes collect in one buffer and leave in one write at flush(), which the
// terminal session calls before every wait.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "console/screen.hpp"

namespace bifolix {

struct TerminalKind {
    bool linux_console = false;    // TERM=linux: its own cursor shape sequences
    bool no_colour_erase = false;  // GNU screen: new rows do not take the background
};

TerminalKind terminal_kind_from_environment();

class TerminalRenderer final : public ScreenBackEnd {
public:
    TerminalRenderer(int fd, int rows, TerminalKind kind);

    void glyphs_written(int row, int column, std::string_view bytes, Attribute attribute) override;
    void row_written(int row, std::string_view bytes, Attribute attribute) override;
    void window_scrolled(Attribute fill) override;
    void screen_cleared(Attribute fill) override;
    void acting_byte(std::uint8_t byte) override;
    void bell() override;
    void cursor_shown(int row, int column, CursorShape shape) override;
    void cursor_hidden() override;

    // The collected bytes, in one write.
    void flush();
    // The row the terminal's cursor is on; 0 when not known.
    int terminal_row() const { return row_; }

    // The program's modes: Alt as ESC prefix, the scroll region, no cursor.
    void take_terminal();
    std::string take_bytes() const;
    // The whole screen drawn again from the model, as far as a terminal of
    // shown_rows by shown_columns shows it, after a stop or a resize; what
    // was collected for the terminal as it was is dropped.
    void repaint(const ConsoleScreen& screen, int shown_rows, int shown_columns);
    // Attributes reset, scroll region released, default cursor shown at
    // (row, column); the user's Alt setting back. Flushes.
    void give_back_terminal(int row, int column);
    // Asks the terminal where its cursor is; the answer comes as input.
    void request_cursor_position();

    // The bytes that give the terminal back, for a signal handler (no cursor move).
    std::string give_back_bytes() const;

private:
    static std::string_view give_back_first();
    std::string give_back_second() const;
    void move_to(int row, int column);
    void forget_cursor() { row_ = column_ = 0; }
    // The cursor sits past the last column of row_: the terminal holds a wrap.
    bool wrap_pending() const { return column_ == ConsoleScreen::wrap_column; }
    void use_attribute(Attribute attribute) {
        if (attribute != attribute_) change_attribute(attribute);
    }
    void change_attribute(Attribute attribute);
    void put_number(int n);
    // Appends to the collected bytes: a copy of a size the compiler knows, for a
    // literal, and no library call.
    void put(std::string_view bytes) {
        if (room_ - used_ < bytes.size()) grow(bytes.size());
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }
    void grow(std::size_t more);

    int fd_;
    int rows_;
    TerminalKind kind_;
    std::unique_ptr<char[]> buffer_;  // the bytes collected for the next write
    std::size_t used_ = 0;
    std::size_t room_ = 0;
    int row_ = 0;         // where the terminal's cursor is; 0: not known
    int column_ = 0;      // wrap_column: past the last column
    int attribute_ = -1;  // -1: not known
    bool cursor_visible_ = true;
    int cursor_shape_ = -1;  // 0 overwrite, 1 insert, -1 default
};

}  // namespace bifolix
