// The screen model under arbitrary items, endings, acting bytes, colours,
// clears, key line switches and cursor moves. A back end mirrors every
// reported change on its own grid, as the terminal renderer does: the mirror
// must equal the model after every step, every run must lie inside the grid
// and the cursor inside the print window.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "console/output.hpp"
#include "console/screen.hpp"
#include "text/error.hpp"
#include "text/number.hpp"

namespace bifolix::fuzz {

// Mirrors the reported changes and checks each report against the model.
class MirrorBackEnd : public ScreenBackEnd {
public:
    // Rows and columns are counted from 1 here, while the grid is one flat vector, stored row
    // after row. Every cell starts as a default Cell, so a model that begins with anything else
    // must report it before the first comparison.
    explicit MirrorBackEnd(int rows)
        : rows_(rows), grid_(static_cast<std::size_t>(rows) * ConsoleScreen::columns) {}

    // The screen takes its back end in its constructor, so the back end has to exist first and
    // learns of the screen afterwards. Call this before a run is reported or compare() is called:
    // both read through the pointer, which is not owned.
    void attach(const ConsoleScreen& screen) { screen_ = &screen; }

    void glyphs_written(int row, int column, std::string_view bytes, Attribute attribute) override {
        expect(!bytes.empty(), "an empty run reported");
        expect(row >= 1 && row <= rows_, [&] { return "a run on row " + std::to_string(row); });
        // The last column touched is column + size - 1: 3 bytes from column 5 end in column 7.
        // This has to hold before the loop below, since at() does no range check.
        expect(
            column >= 1 && column + static_cast<long>(bytes.size()) - 1 <= ConsoleScreen::columns,
            [&] {
                return "a run of " + std::to_string(bytes.size()) + " bytes from column " +
                       std::to_string(column);
            });
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const int c = column + static_cast<int>(i);
            // The mirror stores the cell first, so the check compares byte and attribute together.
            // It also requires the model to update its own cells before it reports them.
            at(row, c) = Cell{static_cast<std::uint8_t>(bytes[i]), attribute};
            // What is reported is what the model now holds.
            expect(screen_->cell(row, c) == at(row, c),
                   [&] { return "the run differs from the cells at row " + std::to_string(row); });
        }
    }
    // Only rows 1 to rows_ - 1 scroll; the last row keeps its contents. With 25 rows, rows 2 to 24
    // move up to 1 to 23 and row 24 is filled with blanks. Source and destination overlap, hence
    // memmove.
    void window_scrolled(Attribute fill) override {
        const std::size_t width = ConsoleScreen::columns;
        const std::size_t window = static_cast<std::size_t>(rows_ - 1) * width;
        std::memmove(grid_.data(), grid_.data() + width, (window - width) * sizeof(Cell));
        for (std::size_t i = window - width; i < window; ++i) grid_[i] = Cell{' ', fill};
    }
    // Unlike a scroll, a clear covers the last row too.
    void screen_cleared(Attribute fill) override {
        for (Cell& cell : grid_) cell = Cell{' ', fill};
    }
    // Stricter than check_cursor, which lets the model's cursor stand on the last row after a move
    // and bounds its column by wrap_column. Such positions must not be reported as shown unless
    // they also fit these limits.
    void cursor_shown(int row, int column, CursorShape) override {
        expect(
            row >= 1 && row <= rows_ - 1 && column >= 1 && column <= ConsoleScreen::columns, [&] {
                return "the cursor shown at " + std::to_string(row) + "," + std::to_string(column);
            });
    }
    void entry_ended(std::string_view text) override {
        expect(text.size() <= 255,
               [&] { return "an entry of " + std::to_string(text.size()) + " bytes"; });
        ++entries_ended;
    }

    // Every cell of the model read and compared with the mirror.
    void compare() const {
        for (int row = 1; row <= rows_; ++row) {
            for (int column = 1; column <= ConsoleScreen::columns; ++column) {
                if (screen_->cell(row, column) == grid_[index(row, column)]) continue;
                throw CheckFailure("the model and its mirror differ at row " + std::to_string(row) +
                                   ", column " + std::to_string(column));
            }
        }
    }

    int entries_ended = 0;

private:
    // From 1-based row and column to a 0-based offset: row 2, column 3 gives columns + 2.
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(row - 1) * ConsoleScreen::columns +
               static_cast<std::size_t>(column - 1);
    }
    Cell& at(int row, int column) { return grid_[index(row, column)]; }

    int rows_;
    const ConsoleScreen* screen_ = nullptr;
    std::vector<Cell> grid_;
};

// A printer for the statements the screen target opens: it only counts columns.
class CountingPrinter final : public ItemOutput {
public:
    explicit CountingPrinter(std::optional<int> width) : width_(width) {}
    int columns_used() const override { return column_; }
    std::optional<int> line_width() const override { return width_; }
    // Every byte counts as one column, control bytes included, and the width is never enforced
    // here; it is only told to the caller.
    void put_byte(unsigned char) override { ++column_; }
    void line_end() override { column_ = 0; }

private:
    std::optional<int> width_;
    int column_ = 0;
};

// A number text: a sign, then at most 7 significant digits in the fixed
// form (no zero before the point) or d.ddddddE+xx, worth the value to 7 digits.
inline void check_number_text(Number value) {
    const std::string text(number_text(value).view());
    const std::string where = " in the number text \"" + text + "\"";
    // Negative zero and NaN both compare false with < 0, so they need the leading space.
    expect(!text.empty() && text[0] == (value < 0 ? '-' : ' '), "a wrong sign" + where);
    if (!std::isfinite(value)) return;
    const std::size_t e = text.find('E');
    // Drops the sign and the exponent: " 1.5E+10" has its E at 4, so 3 characters from position 1
    // give "1.5".
    const std::string mantissa = text.substr(1, e == std::string::npos ? std::string::npos : e - 1);
    int digits = 0;
    int points = 0;
    for (char c : mantissa) {
        if (c == '.') {
            ++points;
        } else {
            expect(c >= '0' && c <= '9', "a stray byte" + where);
            // Zeros before the first significant digit are not counted, later ones are: ".00123"
            // has 3 digits, "100" also 3.
            if (c != '0' || digits > 0) ++digits;
        }
    }
    expect(points <= 1 && !mantissa.empty() && mantissa.back() != '.', "a bad mantissa" + where);
    expect(digits <= 7, "more than 7 digits" + where);
    if (e != std::string::npos) {
        expect(text.size() == e + 4 && (text[e + 1] == '+' || text[e + 1] == '-') &&
                   mantissa.size() >= 1 && mantissa[0] != '0' &&
                   (mantissa.size() == 1 || mantissa[1] == '.'),
               "a bad scientific form" + where);
    } else {
        // A lone "0" passes, but one half must read ".5" and not "0.5".
        expect(mantissa.size() <= 1 || mantissa[0] != '0', "a leading zero" + where);
    }
    // Parsing starts after the sign, so magnitudes are compared. Rounding to 7 digits is off by at
    // most half a unit of the last one, relatively worst near 1.000000, where it is 5e-7; the
    // small excess leaves room for double arithmetic. For zero the tolerance is zero.
    const double back = std::strtod(text.c_str() + 1, nullptr);
    const double exact = std::fabs(static_cast<double>(value));
    expect(std::fabs(back - exact) <= exact * 5.0000001e-7, "a wrong value" + where);
}

// Cursor on the grid; the last row only where move_cursor put it.
inline void check_cursor(const ConsoleScreen& screen, bool last_row_allowed) {
    const int row = screen.cursor_row();
    const int column = screen.cursor_column();
    const int highest = last_row_allowed ? screen.rows() : screen.window_rows();
    expect(row >= 1 && row <= highest && column >= 1 && column <= ConsoleScreen::wrap_column,
           [&] { return "the cursor at " + std::to_string(row) + "," + std::to_string(column); });
}

inline ItemEnding ending_of(std::uint8_t b) {
    switch (b % 3) {
        case 0:
            return ItemEnding::line_end;
        case 1:
            return ItemEnding::same_line;
        default:
            return ItemEnding::next_zone;
    }
}

// A small integer around the ranges set_colours takes, or none.
inline std::optional<int> colour_of(std::uint8_t b) {
    // The top bit means no colour. Otherwise the low six bits give -8 to 55, and bit 6 has no
    // effect.
    if (b & 0x80) return std::nullopt;
    return static_cast<int>(b & 0x3F) - 8;
}

inline void check_screen(std::string_view data) {
    FuzzInput in(data);
    const int rows = 10 + in.byte() % 32;
    const std::uint8_t printer_width = in.byte();
    MirrorBackEnd back_end(rows);
    ConsoleScreen screen(rows, back_end);
    back_end.attach(screen);
    // An odd byte means no line width; an even one is the width itself, 0 to 254.
    CountingPrinter printer(printer_width & 1 ? std::nullopt : std::optional<int>(printer_width));
    Output output(screen, printer);
    bool last_row_allowed = false;

    // Each step takes at least its operation byte, so short inputs end the loop and the cap bounds
    // long ones.
    for (int step = 0; !in.empty() && step < 4096; ++step) {
        const std::uint8_t op = in.byte();
        // The remainder picks the action and the quotient its variant: 27 gives 1 and 2, a number
        // followed by next_zone.
        switch (op % 13) {
            case 0: {
                const std::size_t length = in.byte();
                output.write_text(Text(in.take(length)), ending_of(op / 13));
                break;
            }
            case 1: {
                // Any bit pattern may come up, so infinities, NaNs and subnormals are tried as
                // well.
                const std::uint32_t bits = in.quad();
                float value;
                std::memcpy(&value, &bits, sizeof value);
                check_number_text(value);
                output.write_number(value, ending_of(op / 13));
                break;
            }
            case 2:
                output.write_integer(static_cast<std::int16_t>(in.word()), ending_of(op / 13));
                break;
            case 3:
                screen.put_byte(in.byte());
                break;
            case 4:
                screen.put_bytes(in.take(in.byte()));
                break;
            case 5: {
                // Named one by one because the order in which function arguments are evaluated is
                // unspecified, and the same input must always give the same colours.
                const auto foreground = colour_of(in.byte());
                const auto background = colour_of(in.byte());
                const auto border = colour_of(in.byte());
                const Attribute before = screen.current_attribute();
                try {
                    screen.set_colours(foreground, background, border);
                } catch (const Error& e) {
                    expect(e.number() == err::illegal_function_call,
                           [&] { return "set_colours raised " + std::to_string(e.number()); });
                    expect(screen.current_attribute() == before, "a refused colour changed things");
                }
                break;
            }
            case 6:
                screen.clear_screen();
                break;
            case 7:
                // The operation's own top bit is the switch: 7 turns the key line off, 137 turns
                // it on.
                screen.set_key_line(op & 0x80);
                break;
            case 8: {
                // Read as signed, so zero, negative and far too large positions are tried: byte
                // 200 becomes -56.
                const int row = static_cast<std::int8_t>(in.byte());
                const int column = static_cast<std::int8_t>(in.byte());
                screen.move_cursor(row, column);
                break;
            }
            case 9:
                screen.put_glyph(in.byte());
                break;
            case 10:
                screen.new_line();
                break;
            case 11:
                output.select_printer();
                break;
            case 12:
                output.end_output();
                break;
        }
        // A move alone can grant the last row. The permission lasts while the cursor stays there
        // and ends once it leaves, so any other step that brings it back fails the check below.
        if (op % 13 == 8) {
            last_row_allowed = screen.cursor_row() == rows;
        } else if (screen.cursor_row() != rows) {
            last_row_allowed = false;
        }
        check_cursor(screen, last_row_allowed);
        // A whole comparison costs more than many steps, and a difference
        // stays until a clear or a scroll hides it: every 32nd step is enough.
        if (step % 32 == 31) back_end.compare();
    }
    // Covers the steps since the last periodic comparison, and inputs of fewer than 32 steps.
    back_end.compare();
}

}  // namespace bifolix::fuzz
