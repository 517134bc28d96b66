#include "app/error_trap.hpp"

namespace bifolix {

void ErrorTrap::absorb_printer_fault() {
    output_.end_output();
    in_trap_ = true;
    state_.printer_on = 0;
    output_.write_text("", ItemEnding::line_end);
    output_.write_text(" Stampante NON Pronta !!!!!", ItemEnding::line_end);
    output_.write_text("", ItemEnding::line_end);
    in_trap_ = false;
}

void ErrorTrap::take(const Error& error) {
    output_.end_output();
    if (!installed_ || in_trap_) throw error;
    in_trap_ = true;
    output_.write_text(" Errore n.", ItemEnding::same_line);
    output_.write_integer(error.number(), ItemEnding::line_end);
    state_.pause_reply = entry_.text_entry(" Premi return  ");
    in_trap_ = false;
}

}  // namespace bifolix
