/*
 * Sends the set-up sequence as one printer statement and the test row as up to 160 separate ones,
 * each run through the caller's trap.
 */
#include "twoup/printer_commands.hpp"

namespace bifolix {

void printer_setup(Output& output, PrinterStepTrap& trap, const Text& esc) {
    const Text at("@");
    const Text elite("M");
    const Text condensed = char_text(15);
    const Text eighth_inch("0");
    printer_statement(trap, output,
                      {{esc, ItemEnding::same_line},
                       {at, ItemEnding::same_line},
                       {esc, ItemEnding::same_line},
                       {elite, ItemEnding::same_line},
                       {esc, ItemEnding::same_line},
                       {condensed, ItemEnding::same_line},
                       {esc, ItemEnding::same_line},
                       {eighth_inch, ItemEnding::line_end}});
}

void printer_test(Output& output, PrinterStepTrap& trap, const Number& printer_on) {
    const Text zero("0");
    for (int k = 1; k <= 160; ++k) {
        // The flag is a reference read afresh for each zero: if the trap clears it after a fault,
        // sending stops there while the screen still gets all 160.
        if (printer_on == 1) printer_statement(trap, output, {{zero, ItemEnding::same_line}});
        output.write_text(zero, ItemEnding::same_line);
    }
}

}  // namespace bifolix
