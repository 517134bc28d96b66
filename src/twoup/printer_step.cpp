/*
 * Runs a printer statement inside a trap that answers a printer fault by switching printing off,
 * if takes_faults() agrees, and rethrows other errors.
 */
#include "twoup/printer_step.hpp"

#include "text/error.hpp"

namespace bifolix {

void PrinterStepRule::printer_step(const std::function<void()>& step) {
    try {
        step();
    } catch (const Error& e) {
        // The throw may have skipped printer_statement's own end_output, so it is called here
        // before the error is rethrown or told.
        output_.end_output();
        if (!is_printer_fault(e.number()) || !takes_faults()) throw;
        state_.printer_on = 0;
        tell_printer_fault(e.number());
    }
}

bool PrinterStepRule::is_printer_fault(int number) {
    return number == err::device_fault || number == err::out_of_paper;
}

void printer_statement(PrinterStepTrap& trap, Output& output,
                       std::initializer_list<PrinterItem> items) {
    trap.printer_step([&] {
        output.select_printer();
        for (const PrinterItem& item : items) output.write_text(item.text, item.ending);
        output.end_output();
    });
}

}  // namespace bifolix
