// RunState: the settings and counters of the run, one record that lives for
// the whole run. Its numbers are single-precision Numbers, its texts Texts.
#pragma once

#include <vector>

#include "text/number.hpp"
#include "text/text.hpp"

namespace bifolix {

// Slots 0 to 80. Slot 0 of the left page is the header switch (PAGINA):
// "1" on, "" or "2" off. Slot 0 of the right page carries nothing.
using PageBuffer = std::vector<Text>;

struct RunState {
    Text esc = char_text(27);
    Number lines_per_page = 80;
    Number tab_width = 8;
    Number blank_width = 80;
    PageBuffer left_page;
    PageBuffer right_page;
    Number printer_on = 0;
    Number page_number = 1;
    Text command;
    Text shell_line;
    Text file_name;
    Number line_count = 0;
    Text line_text;
    Number sheet_count = 0;
    Number file_size = 0;
    Text header_date;
    Text header_line;

    Text& header_flag() { return left_page.at(0); }
};

// The run's first steps: the ESC byte, 80 lines a page, TAB 8, ELITE off,
// both pages made with their slots and cleared, printing off.
void set_start_values(RunState& state);

// Every slot 1 to lines_per_page of both pages becomes blank_width blanks;
// slot 0 of the right page becomes "". The header switch stays.
void clear_sheet(RunState& state);

}  // namespace bifolix
