/*
 * Tells printer faults and other errors on the screen, keeping in_trap_ set during its own output
 * so that an error raised there is not taken again.
 */
#include "app/error_trap.hpp"

namespace bifolix {

void ErrorTrap::tell_printer_fault(int) {
    in_trap_ = true;
    output_.write_text("", ItemEnding::line_end);
    output_.write_text(" Stampante NON Pronta !!!!!", ItemEnding::line_end);
    output_.write_text("", ItemEnding::line_end);
    in_trap_ = false;
}

std::optional<Error> ErrorTrap::take(const Error& error) {
    output_.end_output();
    printer_.end_job_quietly();
    if (!installed_ || in_trap_) return error;
    in_trap_ = true;
    output_.write_text(" Errore n.", ItemEnding::same_line);
    output_.write_integer(error.number(), ItemEnding::line_end);
    try {
        entry_.text_entry(" Premi return  ");  // any reply
    } catch (const Error& during_pause) {
        // in_trap_ stays set, so no later error is taken either.
        return during_pause;
    }
    in_trap_ = false;
    return std::nullopt;
}

}  // namespace bifolix
