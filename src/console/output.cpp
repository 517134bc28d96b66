/*
 * Turns text, numbers and integers into item bytes and passes them through one private write to
 * the current output, the screen or the printer. An item with a line end also ends the statement,
 * which makes the screen current again.
 */
#include "console/output.hpp"

#include <string>

namespace bifolix {

void Output::write(std::string_view bytes, ItemEnding ending) {
    if (current_ == &screen_ && ending == ItemEnding::line_end) {
        screen_.put_line(bytes);
    } else if (current_ == &screen_) {
        write_item(screen_, bytes, ending);
    } else {
        write_item(*current_, bytes, ending);
    }
    if (ending == ItemEnding::line_end) end_output();
}

void Output::write_text(const Text& text, ItemEnding ending) { write(text.view(), ending); }

void Output::write_number(Number value, ItemEnding ending) {
    write((number_text(value) + " ").view(), ending);
}

void Output::write_integer(int value, ItemEnding ending) {
    write(integer_item_text(value).view(), ending);
}

Text integer_item_text(int value) {
    std::string text = value < 0 ? "-" : " ";
    // Negating as long keeps the lowest int from overflowing where long is the wider type.
    text += std::to_string(value < 0 ? -static_cast<long>(value) : value);
    text += ' ';
    return Text(std::move(text));
}

}  // namespace bifolix
