// The current output and the item operations on it. Items go to the screen,
// or to the printer from select_printer until the statement ends: an item
// with a line end or end_output. Whoever catches an error raised inside a
// statement ends it (the error trap does, first of all).
#pragma once

#include "console/screen.hpp"
#include "text/items.hpp"
#include "text/number.hpp"
#include "text/text.hpp"

namespace bifolix {

class Output {
public:
    Output(ConsoleScreen& screen, ItemOutput& printer) : screen_(screen), printer_(printer) {}

    void select_printer() { current_ = &printer_; }
    void end_output() {
        const bool ends_printer_statement = current_ == &printer_;
        current_ = &screen_;
        if (ends_printer_statement) printer_.end_statement();  // its bytes leave now
    }
    bool printer_selected() const { return current_ == &printer_; }

    void write_text(const Text& text, ItemEnding ending);
    void write_number(Number value, ItemEnding ending);
    void write_integer(int value, ItemEnding ending);

private:
    void write(std::string_view bytes, ItemEnding ending);

    ConsoleScreen& screen_;
    ItemOutput& printer_;
    ItemOutput* current_ = &screen_;
};

// " 53 ", "-1 ": the item text of a 16-bit integer.
Text integer_item_text(int value);

}  // namespace bifolix
