/*
 * Sends the printer its set-up sequence and writes a test run of zeros, with the printer's writes
 * grouped into trapped steps.
 */
#include "printer/printer_commands.hpp"

namespace bifolix {

void printer_setup(Output& output, PrinterStepTrap& trap, const Text& esc) {
    trap.printer_step([&] {
        output.select_printer();
        for (const Text& item : {esc, Text("@"), esc, Text("M"), esc, char_text(15), esc})
            output.write_text(item, ItemEnding::same_line);
        // Completes the pair opened by the last esc of the loop, so nothing may come between them.
        output.write_text("0", ItemEnding::line_end);
    });
}

void printer_test(Output& output, PrinterStepTrap& trap, const Number& printer_on) {
    // At a width of 80, from column 0, 160 zeros fill exactly two printer lines.
    for (int k = 1; k <= 160; ++k) {
        if (printer_on == 1) {
            trap.printer_step([&] {
                output.select_printer();
                output.write_text("0", ItemEnding::same_line);
                output.end_output();
            });
        }
        output.write_text("0", ItemEnding::same_line);
    }
}

}  // namespace bifolix
