// ConsoleScreen: the text screen as data. A grid of cells (byte and colour
// attribute), the cursor with its pending wrap (column 81), the print window
// (every row but the last) and the current attribute. Rows and columns count
// from 1. It knows nothing of terminals: every change is reported to a
// ScreenBackEnd, which mirrors it on a terminal or a stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text/items.hpp"

namespace bifolix {

using Attribute = std::uint8_t;  // bits 0-3 foreground, 4-6 background, 7 blink

struct Cell {
    std::uint8_t byte = ' ';
    Attribute attribute = 7;
    friend bool operator==(const Cell&, const Cell&) = default;
};

enum class CursorShape : std::uint8_t {
    underline,   // overwrite mode
    half_block,  // insert mode
};

// Receives the model's changes as they happen, and nothing else: when its
// bytes leave, and the terminal's own modes, are the session's business. The
// defaults do nothing.
class ScreenBackEnd {
public:
    virtual ~ScreenBackEnd() = default;
    // A run of glyph bytes stored from (row, column) on, all in one attribute, on one row.
    virtual void glyphs_written(int /*row*/, int /*column*/, std::string_view /*bytes*/,
                                Attribute /*attribute*/) {}
    virtual void new_line() {}  // every new-line action, scrolling or not
    virtual void window_scrolled(Attribute /*fill*/) {}
    virtual void screen_cleared(Attribute /*fill*/) {}
    virtual void acting_byte(std::uint8_t /*byte*/) {}  // 7, 11, 12 and 28 to 31 of the byte writer
    virtual void bell() {}                              // the editor's bell
    // The cursor shown at (row, column) in `shape`, or hidden.
    virtual void cursor_shown(int /*row*/, int /*column*/, CursorShape /*shape*/) {}
    virtual void cursor_hidden() {}
    // A keyboard entry begins, and ends with its final text.
    virtual void entry_begun() {}
    virtual void entry_ended(std::string_view /*text*/) {}
};

class ConsoleScreen final : public ItemOutput {
public:
    static constexpr int columns = 80;
    static constexpr int wrap_column = columns + 1;

    // `rows` is the grid's height; the print window is every row but the last.
    ConsoleScreen(int rows, ScreenBackEnd& back_end);

    int rows() const { return rows_; }
    int window_rows() const { return rows_ - 1; }
    Cell cell(int row, int column) const;
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }  // 81: a wrap is pending
    Attribute current_attribute() const { return attribute_; }
    int border() const { return border_; }
    bool key_line_on() const { return key_line_on_; }
    bool cursor_visible() const { return cursor_visible_; }
    CursorShape cursor_shape() const { return cursor_shape_; }
    // Counts the scrolls of the print window, so an entry can follow its start.
    unsigned long scroll_count() const { return scrolls_; }

    // The byte writer: the ten acting bytes act, every other byte is a glyph.
    void put_byte(unsigned char byte) override;
    void put_bytes(std::string_view bytes) override;
    // Stores one byte as its glyph, whatever its value.
    void put_glyph(std::uint8_t byte);
    void new_line();
    void set_colours(std::optional<int> foreground, std::optional<int> background,
                     std::optional<int> border);
    void clear_screen();
    void move_cursor(int row, int column);
    void set_key_line(bool on);
    void bell() { back_end_.bell(); }
    // The visible cursor, at the cursor's cell; hidden outside keyboard entries.
    void show_cursor(CursorShape shape);
    void hide_cursor();
    // A keyboard entry begins; it ends with its final text.
    void begin_entry() { back_end_.entry_begun(); }
    void end_entry(std::string_view text) { back_end_.entry_ended(text); }

    // ItemOutput
    int columns_used() const override { return column_ - 1; }
    std::optional<int> line_width() const override { return columns; }
    void line_end() override { new_line(); }

private:
    // A row keeps its bytes and attributes apart, so a run is two block copies.
    struct Row {
        std::array<std::uint8_t, columns> bytes;
        std::array<Attribute, columns> attributes;
        void fill(std::uint8_t byte, Attribute attribute);
    };
    Row& row_cells(int row);
    const Row& row_cells(int row) const;
    void put_glyph_run(std::string_view bytes);
    void draw_key_line();
    void scroll_window();

    int rows_;
    ScreenBackEnd& back_end_;
    std::vector<Row> cells_;  // window rows as a ring starting at top_, then the last row
    int top_ = 0;
    int row_ = 1;
    int column_ = 1;
    Attribute attribute_ = 7;
    int foreground_ = 7;
    int background_ = 0;
    int border_ = 0;
    bool key_line_on_ = false;
    bool cursor_visible_ = false;
    CursorShape cursor_shape_ = CursorShape::underline;
    unsigned long scrolls_ = 0;
};

}  // namespace bifolix
