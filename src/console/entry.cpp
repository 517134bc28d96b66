#include "console/entry.hpp"

#include <algorithm>

#include "console/value_reader.hpp"
#include "text/error.hpp"

namespace bifolix {

namespace {

// Where the entry stands on the screen: byte i of its text at the i-th
// cell from the start, along the row and on at column 1 of the next rows.
// The start moves up as the print window scrolls.
class EntryView {
public:
    explicit EntryView(ConsoleScreen& screen)
        : screen_(screen),
          row_(screen.cursor_row()),
          column_(screen.cursor_column()),
          scrolls_(screen.scroll_count()) {}

    // Redraws from `from`, with blanks over cells the text no longer reaches.
    void redraw(const std::string& text, std::size_t from) {
        const std::size_t end = std::max(text.size(), shown_);
        for (std::size_t i = from; i < end; ++i) {
            const auto [row, column] = cell_of(i);
            if (row < 1) continue;  // scrolled off the top
            if (row > screen_.window_rows()) {
                scroll_to_show(i);
            } else {
                screen_.move_cursor(row, column);
            }
            screen_.put_glyph(i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
        }
        shown_ = text.size();
    }

    // The screen cursor on the cell of `position`, scrolling when that
    // cell is just below the window.
    void place_cursor(std::size_t position, bool insert_mode) {
        scroll_to_show(position);
        auto [row, column] = cell_of(position);
        row = std::max(row, 1);
        screen_.move_cursor(row, column);
        screen_.show_cursor(insert_mode ? CursorShape::half_block : CursorShape::underline);
    }

private:
    std::pair<int, int> cell_of(std::size_t position) const {
        const int start_row = row_ - static_cast<int>(screen_.scroll_count() - scrolls_);
        const long linear = column_ - 1 + static_cast<long>(position);
        return {start_row + static_cast<int>(linear / ConsoleScreen::columns),
                static_cast<int>(linear % ConsoleScreen::columns) + 1};
    }

    void scroll_to_show(std::size_t position) {
        while (cell_of(position).first > screen_.window_rows()) {
            screen_.move_cursor(screen_.window_rows(), 1);
            screen_.new_line();
        }
    }

    ConsoleScreen& screen_;
    int row_;
    int column_;
    unsigned long scrolls_;
    std::size_t shown_ = 0;
};

}  // namespace

void KeyboardEntry::write_prompt(const Text& prompt) {
    for (char c : prompt.view()) screen_.put_glyph(static_cast<std::uint8_t>(c));
}

// The next key. The end of a redirected input is error 62; the entry stays
// shown as it stands.
Key KeyboardEntry::next_key(const LineEditor& editor) {
    if (const std::optional<Key> key = keys_.next_key()) return *key;
    screen_.hide_cursor();
    screen_.end_entry(editor.text());
    raise_error(err::input_past_end);
}

std::string KeyboardEntry::edit() {
    ConsoleScreen& screen = screen_;
    LineEditor editor;
    EntryView view(screen);
    screen.begin_entry();
    for (;;) {
        view.place_cursor(editor.cursor(), editor.insert_mode());
        const Key key = next_key(editor);
        EditEffects effects = editor.press(key);
        if (!effects.ended && !effects.broken && !keys_.key_waiting() && !editor.place_pending())
            effects.bell = true;
        if (effects.bell) screen.bell();
        if (effects.toggle_key_line) screen.set_key_line(!screen.key_line_on());
        if (const auto from = editor.take_change()) view.redraw(editor.text(), *from);
        if (effects.ended || effects.broken) {
            view.place_cursor(editor.text().size(), false);
            screen.hide_cursor();
            screen.end_entry(editor.text());
            if (effects.broken) {
                keys_.discard_waiting();
                for (char c : std::string_view("*Interruzione*"))
                    screen.put_glyph(static_cast<std::uint8_t>(c));
                throw BreakKey{};
            }
            return editor.text();
        }
    }
}

Text KeyboardEntry::line_entry(const Text& prompt) {
    write_prompt(prompt);
    Text line(edit());
    screen_.new_line();
    output_.end_output();
    return line;
}

template <typename Read>
auto KeyboardEntry::value_entry(const Text& prompt, Read read) {
    ConsoleScreen& screen = screen_;
    for (;;) {
        write_prompt(prompt);
        const std::string text = edit();
        screen.new_line();
        auto [value, error] = read(text);
        if (value) {
            output_.end_output();
            return std::move(*value);
        }
        // A value that cannot be read is told here and typed again.
        if (error != 0) {
            screen.new_line();
            screen.put_bytes(error_text(error));
        }
        screen.new_line();
        screen.put_bytes("Ricominciare da capo");
        screen.new_line();
    }
}

Number KeyboardEntry::number_entry(const Text& prompt) {
    return value_entry(prompt, read_number_entry);
}

Text KeyboardEntry::text_entry(const Text& prompt) { return value_entry(prompt, read_text_entry); }

}  // namespace bifolix
