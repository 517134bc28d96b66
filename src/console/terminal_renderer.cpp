#include "console/terminal_renderer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>

#include "console/glyphs.hpp"
#include "console/write_all.hpp"
#include "text/byte_find.hpp"

namespace bifolix {

namespace {

constexpr int foreground_sgr[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
constexpr int background_sgr[8] = {40, 44, 42, 46, 41, 45, 43, 47};

}  // namespace

TerminalKind terminal_kind_from_environment() {
    TerminalKind kind;
    const char* term = std::getenv("TERM");
    const std::string_view name = term ? term : "";
    kind.linux_console = name == "linux";
    kind.no_colour_erase = name.starts_with("screen") && std::getenv("TMUX") == nullptr;
    return kind;
}

TerminalRenderer::TerminalRenderer(int fd, int rows, TerminalKind kind)
    : fd_(fd), rows_(rows), kind_(kind) {
    grow(0);
}

void TerminalRenderer::move_to(int row, int column) {
    if (row == row_ && column == column_) return;
    // From a wrap held after the last column, the start of the next row inside
    // the window (or of the same row) is a line end, which every terminal
    // takes the same way: CR leaves the held wrap, LF goes down.
    if (wrap_pending() && column == 1 && (row == row_ || (row == row_ + 1 && row < rows_ - 1))) {
        put(row == row_ ? "\r" : "\r\n");
        row_ = row;
        column_ = 1;
        return;
    }
    put("\x1b[");
    put_number(row);
    if (column != 1) {
        put(";");
        put_number(column);
    }
    put("H");
    row_ = row;
    column_ = column;
}

void TerminalRenderer::change_attribute(Attribute attribute) {
    // Both colours are always given; only a blink that stops needs a reset.
    const bool reset = attribute_ < 0 || ((attribute_ & 0x80) && !(attribute & 0x80));
    put(reset ? "\x1b[0;" : "\x1b[");
    put_number(foreground_sgr[attribute & 0x0F]);
    put(";");
    put_number(background_sgr[(attribute >> 4) & 0x07]);
    if (attribute & 0x80) put(";5");
    put("m");
    attribute_ = attribute;
}

void TerminalRenderer::glyphs_written(int row, int column, std::string_view bytes,
                                      Attribute attribute) {
    use_attribute(attribute);
    move_to(row, column);
    // Bytes 32 to 126 are their own glyphs: runs of them go as they are.
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p != end) {
        const std::uint8_t* const run = p;
        p = find_non_printable(p, end);
        if (p != run)
            put(std::string_view(reinterpret_cast<const char*>(run),
                                 static_cast<std::size_t>(p - run)));
        if (p == end) break;
        put(glyph_utf8(*p++));
    }
    column_ += static_cast<int>(bytes.size());
    // The last column filled: the terminal holds a wrap there.
    column_ = std::min(column_, ConsoleScreen::wrap_column);
}

// A whole row of bytes that are their own glyphs (32 to 126), as a sheet's rows are: one
// copy of 80 bytes; any other row as glyphs_written takes it.
void TerminalRenderer::row_written(int row, std::string_view bytes, Attribute attribute) {
    constexpr std::size_t width = ConsoleScreen::columns;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (bytes.size() != width || any_non_printable<width>(p)) {
        glyphs_written(row, 1, bytes, attribute);
        return;
    }
    use_attribute(attribute);
    move_to(row, 1);
    if (room_ - used_ < width) grow(width);
    std::memcpy(buffer_.get() + used_, bytes.data(), width);
    used_ += width;
    column_ = ConsoleScreen::wrap_column;  // the terminal holds a wrap there
}

void TerminalRenderer::put_number(int n) {
    char digits[12];
    const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), n);
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void TerminalRenderer::grow(std::size_t more) {
    // A sheet's bytes at first, doubled when more come, so that few copies are made.
    const std::size_t room = std::max({room_ * 2, used_ + more, std::size_t{1} << 15});
    auto bigger = std::make_unique<char[]>(room);
    if (used_ > 0) std::memcpy(bigger.get(), buffer_.get(), used_);
    buffer_ = std::move(bigger);
    room_ = room;
}

void TerminalRenderer::window_scrolled(Attribute fill) {
    const int bottom = rows_ - 1;
    use_attribute(fill);
    if (wrap_pending() && row_ == bottom) {
        put("\r");  // leaves the held wrap
        column_ = 1;
    }
    if (row_ != bottom || column_ == 0) move_to(bottom, 1);
    put("\n");  // on the bottom margin of the scroll region: scrolls it
    if (kind_.no_colour_erase) {
        move_to(bottom, 1);
        put(std::string(ConsoleScreen::columns, ' '));
        forget_cursor();
    }
}

void TerminalRenderer::screen_cleared(Attribute fill) {
    use_attribute(fill);
    put("\x1b[2J");
    if (kind_.no_colour_erase) {
        for (int row = 1; row <= rows_; ++row) {
            move_to(row, 1);
            put(std::string(ConsoleScreen::columns, ' '));
            forget_cursor();
        }
    }
}

void TerminalRenderer::acting_byte(std::uint8_t byte) {
    if (byte == 7) put("\a");
}

void TerminalRenderer::bell() { put("\a"); }

void TerminalRenderer::cursor_shown(int row, int column, CursorShape cursor_shape) {
    move_to(row, column);
    const bool insert_mode = cursor_shape == CursorShape::half_block;
    const int shape = insert_mode ? 1 : 0;
    if (shape != cursor_shape_) {
        if (kind_.linux_console)
            put(insert_mode ? "\x1b[?4c" : "\x1b[?2c");
        else
            put(insert_mode ? "\x1b[1 q" : "\x1b[3 q");
        cursor_shape_ = shape;
    }
    if (!cursor_visible_) {
        put("\x1b[?25h");
        cursor_visible_ = true;
    }
}

void TerminalRenderer::cursor_hidden() {
    if (!cursor_visible_) return;
    put("\x1b[?25l");
    cursor_visible_ = false;
}

void TerminalRenderer::flush() {
    // A terminal that is gone shows nothing more.
    write_all(fd_, buffer_.get(), used_);
    used_ = 0;
}

std::string TerminalRenderer::take_bytes() const {
    // Alt as ESC prefix (the user's setting saved first), the scroll region
    // (which homes the cursor), no cursor.
    return "\x1b[?1036s\x1b[?1036h\x1b[1;" + std::to_string(rows_ - 1) + "r\x1b[?25l";
}

void TerminalRenderer::take_terminal() {
    put(take_bytes());
    forget_cursor();
    attribute_ = -1;
    cursor_visible_ = false;
}

void TerminalRenderer::repaint(const ConsoleScreen& screen, int shown_rows, int shown_columns) {
    used_ = 0;  // collected for the terminal as it was
    take_terminal();
    put("\x1b[0m\x1b[2J");
    cursor_shape_ = -1;
    const int rows = std::min(screen.rows(), shown_rows);
    const int columns = std::min(ConsoleScreen::columns, shown_columns);
    std::string run;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns;) {
            const Attribute attribute = screen.cell(row, column).attribute;
            run.clear();
            int end = column;
            for (; end <= columns && screen.cell(row, end).attribute == attribute; ++end)
                run += static_cast<char>(screen.cell(row, end).byte);
            glyphs_written(row, column, run, attribute);
            column = end;
        }
    }
    if (screen.cursor_visible())
        cursor_shown(std::min(screen.cursor_row(), rows),
                     std::min({screen.cursor_column(), columns, ConsoleScreen::columns}),
                     screen.cursor_shape());
}

// Giving the terminal back is two halves with the cursor's move between them
// (the handler's copy makes no move): attributes and scroll region, then the
// default cursor and the user's Alt setting.
std::string_view TerminalRenderer::give_back_first() { return "\x1b[0m\x1b[r"; }

std::string TerminalRenderer::give_back_second() const {
    return std::string(kind_.linux_console ? "\x1b[?0c" : "\x1b[0 q") + "\x1b[?25h\x1b[?1036r";
}

std::string TerminalRenderer::give_back_bytes() const {
    return std::string(give_back_first()) + give_back_second();
}

void TerminalRenderer::give_back_terminal(int row, int column) {
    put(give_back_first());
    forget_cursor();
    attribute_ = -1;
    if (row > rows_) {
        move_to(rows_, 1);
        put("\r\n");
    } else {
        move_to(row, std::min(column, ConsoleScreen::columns));
    }
    put(give_back_second());
    cursor_shape_ = -1;
    cursor_visible_ = true;
    flush();
}

void TerminalRenderer::request_cursor_position() {
    put("\x1b[6n");
    flush();
}

}  // namespace bifolix
