/*
 * Keeps the text screen as a grid of rows and tells the back end about each change to it. Bytes
 * come in through put_byte, put_bytes or put_line, which part acting bytes from glyphs; glyphs end
 * up in put_glyph_run, which stores them and wraps at the right edge. Scrolling moves no cells:
 * the window rows form a ring whose start advances, and the row that comes free is only noted as
 * blank. That note has to be settled before such a row is partly written, before the next scroll,
 * and honoured when a cell is read.
 */
#include "console/screen.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "text/byte_find.hpp"
#include "text/error.hpp"

namespace bifolix {

namespace {

// These are the bytes put_byte has cases for. One missing here would be stored as a glyph by
// put_bytes, and since put_bytes looks them up only among control bytes, each must be a control
// byte.
constexpr std::array<bool, 256> make_acting_table() {
    std::array<bool, 256> acting{};
    for (int b : {7, 9, 10, 11, 12, 13, 28, 29, 30, 31}) acting[b] = true;
    return acting;
}
constexpr std::array<bool, 256> acting_byte_table = make_acting_table();

constexpr std::string_view key_line_text =
    "1       2       3       4       5       6       7       8       9       10      ";
// draw_key_line copies exactly this many bytes, so a shorter text would be read past its end.
static_assert(key_line_text.size() == ConsoleScreen::columns);

// A row's cells set to one value by stores of a size the compiler knows, not
// a library call: a scroll and a whole row do it for every line of a sheet.
void fill_cells(std::array<std::uint8_t, ConsoleScreen::columns>& cells, std::uint8_t value) {
#if defined(__SSE2__)
    static_assert(ConsoleScreen::columns % 16 == 0);
    const __m128i block = _mm_set1_epi8(static_cast<char>(value));
#pragma GCC unroll 5
    for (std::size_t i = 0; i < cells.size(); i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells.data() + i), block);
#else
    static_assert(ConsoleScreen::columns % 8 == 0);
    const std::uint64_t word = 0x0101010101010101u * value;
    for (std::size_t i = 0; i < cells.size(); i += 8) std::memcpy(cells.data() + i, &word, 8);
#endif
}

// Copies a row of 80 bytes into `cells` when none is a control byte, from the
// same loads that looked; false, with nothing copied, when one is.
bool copy_plain_row(const char* bytes, std::array<std::uint8_t, ConsoleScreen::columns>& cells) {
#if defined(__SSE2__)
    constexpr std::size_t blocks = ConsoleScreen::columns / 16;
    __m128i v[blocks];
    __m128i low = _mm_setzero_si128();
#pragma GCC unroll 5
    for (std::size_t k = 0; k < blocks; ++k) {
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
        // The unsigned minimum with 31 equals the byte only when the byte is 31 or less: 31 is
        // marked, 32 and 200 are not. The marks of all blocks gather in low, so one test after the
        // loop decides for the whole row.
        low = _mm_or_si128(low, _mm_cmpeq_epi8(_mm_min_epu8(v[k], _mm_set1_epi8(31)), v[k]));
    }
    if (_mm_movemask_epi8(low) != 0) return false;
#pragma GCC unroll 5
    for (std::size_t k = 0; k < blocks; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells.data() + 16 * k), v[k]);
    return true;
#else
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes);
    if (any_control<ConsoleScreen::columns>(p)) return false;
    std::memcpy(cells.data(), p, ConsoleScreen::columns);
    return true;
#endif
}

}  // namespace

void ConsoleScreen::Row::fill(std::uint8_t byte, Attribute attribute) {
    fill_cells(bytes, byte);
    fill_cells(attributes, attribute);
}

ConsoleScreen::ConsoleScreen(int rows, ScreenBackEnd& back_end)
    : rows_(rows), back_end_(back_end), cells_(static_cast<std::size_t>(rows)) {
    for (Row& cells : cells_) cells.fill(Cell{}.byte, Cell{}.attribute);
}

// Maps a screen row to its place in cells_. The last row lies outside the ring and stays put. With
// 24 window rows and top_ at 3, row 24 gives 3 + 24 - 1 = 26, which wraps to index 2.
std::size_t ConsoleScreen::row_index(int row) const {
    if (row == rows_) return cells_.size() - 1;
    // Both below the window's height: one subtraction wraps the ring.
    int i = top_ + row - 1;
    if (i >= window_rows()) i -= window_rows();
    return static_cast<std::size_t>(i);
}

// For writes that may cover only part of a row: a row noted as blank still holds the text that
// scrolled off, which would show beside the new bytes if it were not filled first.
ConsoleScreen::Row& ConsoleScreen::row_cells(int row) {
    const std::size_t i = row_index(row);
    if (static_cast<int>(i) == blank_row_) fill_blank_row();
    return cells_[i];
}

void ConsoleScreen::fill_blank_row() {
    if (blank_row_ < 0) return;
    cells_[static_cast<std::size_t>(blank_row_)].fill(' ', blank_attribute_);
    blank_row_ = -1;
}

Cell ConsoleScreen::cell(int row, int column) const {
    const std::size_t index = row_index(row);
    // The stored cells of this row are stale until it is filled, so the answer comes from the
    // note; a const read cannot fill it.
    if (static_cast<int>(index) == blank_row_) return Cell{' ', blank_attribute_};
    const Row& cells = cells_[index];
    const auto i = static_cast<std::size_t>(column - 1);
    return Cell{cells.bytes[i], cells.attributes[i]};
}

void ConsoleScreen::put_byte(unsigned char byte) {
    switch (byte) {
        case 7:
            back_end_.acting_byte(byte);
            break;
        case 9:
            // The blank comes before the test, so a tab always moves: from column 1 it writes
            // eight blanks and stops at 9, from column 9 it goes on to 17. A pending wrap is taken
            // by the first blank.
            do put_glyph(' ');
            while ((column_ - 1) % 8 != 0);
            break;
        case 10:
        case 13:
            new_line();
            break;
        case 11:
            row_ = 1;
            column_ = 1;
            back_end_.acting_byte(byte);
            break;
        case 12:
            // The back end gets the byte itself first and then the screen_cleared report from
            // clear_screen.
            back_end_.acting_byte(byte);
            clear_screen();
            break;
        case 28:
            // At column 80, or with a wrap pending at 81, the cursor goes to the start of the next
            // row; on the bottom window row it stays where it is.
            if (column_ < columns) {
                ++column_;
            } else if (row_ < window_rows()) {
                ++row_;
                column_ = 1;
            }
            back_end_.acting_byte(byte);
            break;
        case 29:
            if (column_ > 1) {
                --column_;
            } else if (row_ > 1) {
                --row_;
                column_ = columns;
            }
            back_end_.acting_byte(byte);
            break;
        case 30:
            if (row_ > 1) --row_;
            back_end_.acting_byte(byte);
            break;
        case 31:
            if (row_ < window_rows()) ++row_;
            back_end_.acting_byte(byte);
            break;
        default:
            put_glyph(byte);
            break;
    }
}

void ConsoleScreen::put_bytes(std::string_view bytes) {
    // A row with no control byte, as every row of a sheet is: one run, found by one test.
    if (bytes.size() == columns &&
        !any_control<columns>(reinterpret_cast<const std::uint8_t*>(bytes.data()))) {
        put_glyph_run(bytes);
        return;
    }
    // Runs of glyph bytes are stored and reported whole; the acting bytes
    // between them go one at a time. Every acting byte is a control byte.
    while (!bytes.empty()) {
        const auto* const begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const auto* const end = begin + bytes.size();
        // A control byte that does not act is stepped over and stays in the run. For the bytes 65,
        // 1, 66, 7, 67 the first run is 65, 1, 66; then 7 acts, and 67 forms the next run.
        const std::uint8_t* acting = begin;
        while ((acting = find_control(acting, end)) != end && !acting_byte_table[*acting]) ++acting;
        const auto run = static_cast<std::size_t>(acting - begin);
        if (run > 0) put_glyph_run(bytes.substr(0, run));
        if (run == bytes.size()) break;
        put_byte(static_cast<unsigned char>(bytes[run]));
        bytes.remove_prefix(run + 1);
    }
}

// A row about to be written whole: a blank row there needs no filling.
ConsoleScreen::Row& ConsoleScreen::whole_row(int row) {
    const std::size_t i = row_index(row);
    if (static_cast<int>(i) == blank_row_) blank_row_ = -1;
    return cells_[i];
}

// Fast path for a full plain row starting at column 1, with the same result in the cells as
// write_item. The tests run in this order so that the copy, which is the last of them, happens
// only when the others hold.
void ConsoleScreen::put_line(std::string_view bytes) {
    // The cells are the blank row's or another's, either way overwritten whole.
    if (bytes.size() != columns || column_ != 1 ||
        !copy_plain_row(bytes.data(), cells_[row_index(row_)].bytes)) {
        write_item(*this, bytes, ItemEnding::line_end);
        return;
    }
    // Drops the blank note after the copy; if it stayed, cell would report blanks and the next
    // scroll would wipe the new text.
    Row& cells = whole_row(row_);
    fill_cells(cells.attributes, attribute_);
    // This one report stands for both the glyphs and the line end, so the cursor is moved below
    // without new_line, which would report the line end twice.
    back_end_.row_written(row_, bytes, attribute_);
    // The new-line action, already reported.
    if (row_ >= window_rows()) {
        row_ = window_rows();
        scroll_window();
    } else {
        ++row_;
    }
}

void ConsoleScreen::put_glyph(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    put_glyph_run(std::string_view(&c, 1));
}

void ConsoleScreen::put_glyph_run(std::string_view bytes) {
    while (!bytes.empty()) {
        // The wrap waits until another glyph arrives, so a row filled exactly to column 80 does
        // not scroll by itself. Ten bytes from column 75 store six, leave column 81, then wrap and
        // store four on the next row.
        if (column_ == wrap_column) new_line();
        const std::size_t n =
            std::min(bytes.size(), static_cast<std::size_t>(wrap_column - column_));
        const auto from = static_cast<std::size_t>(column_ - 1);
        if (n == columns) {  // a whole row: copies of a known size, done in place
            Row& cells = whole_row(row_);
            std::memcpy(cells.bytes.data(), bytes.data(), columns);
            fill_cells(cells.attributes, attribute_);
        } else {
            Row& cells = row_cells(row_);
            std::memcpy(cells.bytes.data() + from, bytes.data(), n);
            std::memset(cells.attributes.data() + from, attribute_, n);
        }
        back_end_.glyphs_written(row_, column_, bytes.substr(0, n), attribute_);
        column_ += static_cast<int>(n);
        bytes.remove_prefix(n);
    }
}

void ConsoleScreen::new_line() {
    column_ = 1;
    back_end_.new_line();
    // The comparison also catches the last row, where move_cursor can put the cursor: it returns
    // to the window's bottom row and the window scrolls.
    if (row_ >= window_rows()) {
        row_ = window_rows();
        scroll_window();
    } else {
        ++row_;
    }
}

void ConsoleScreen::scroll_window() {
    // Only one blank row can be noted, so the earlier one is filled before the note is reused. The
    // old top row then becomes the bottom one: with 24 window rows, top_ going from 0 to 1 makes
    // index 0 the new blank row.
    fill_blank_row();
    if (++top_ == window_rows()) top_ = 0;
    blank_row_ = static_cast<int>(row_index(window_rows()));
    blank_attribute_ = attribute_;
    ++scrolls_;
    back_end_.window_scrolled(attribute_);
}

void ConsoleScreen::set_colours(std::optional<int> foreground, std::optional<int> background,
                                std::optional<int> border) {
    const auto out_of_range = [](std::optional<int> v, int high) {
        return v && (*v < 0 || *v > high);
    };
    // All values are checked before one is stored, so a refused call leaves the colours unchanged.
    // A call with no colour at all is refused too.
    if ((!foreground && !background && !border) || out_of_range(foreground, 31) ||
        out_of_range(background, 15) || out_of_range(border, 15))
        raise_error(err::illegal_function_call);
    if (foreground) foreground_ = *foreground;
    if (background) background_ = *background;
    if (border) border_ = *border;
    // Foregrounds from 16 up are the blinking forms of 0 to 15, and backgrounds 8 to 15 fold onto
    // 0 to 7. Foreground 20 on background 1 gives 16 + 4 + 128 = 148.
    attribute_ = static_cast<Attribute>((background_ % 8) * 16 + foreground_ % 16 +
                                        (foreground_ >= 16 ? 128 : 0));
}

void ConsoleScreen::clear_screen() {
    // Every row is filled here, so no blank note may survive. The fill also takes the last row,
    // which is why the key line is drawn again.
    blank_row_ = -1;
    for (Row& cells : cells_) cells.fill(' ', attribute_);
    top_ = 0;
    back_end_.screen_cleared(attribute_);
    if (key_line_on_) draw_key_line();
    row_ = 1;
    column_ = 1;
}

void ConsoleScreen::move_cursor(int row, int column) {
    row_ = std::clamp(row, 1, rows_);
    column_ = std::clamp(column, 1, wrap_column);
}

void ConsoleScreen::show_cursor(CursorShape shape) {
    cursor_visible_ = true;
    cursor_shape_ = shape;
    // A pending wrap at column 81 has no cell, so the cursor is shown at column 80.
    back_end_.cursor_shown(row_, std::min(column_, columns), shape);
}

void ConsoleScreen::hide_cursor() {
    cursor_visible_ = false;
    back_end_.cursor_hidden();
}

void ConsoleScreen::set_key_line(bool on) {
    key_line_on_ = on;
    if (on) {
        draw_key_line();
    } else {
        cells_.back().fill(' ', attribute_);
        back_end_.glyphs_written(rows_, 1, std::string(columns, ' '), attribute_);
    }
}

void ConsoleScreen::draw_key_line() {
    Row& cells = cells_.back();
    std::memcpy(cells.bytes.data(), key_line_text.data(), columns);
    cells.attributes.fill(attribute_);
    back_end_.glyphs_written(rows_, 1, key_line_text, attribute_);
}

}  // namespace bifolix
