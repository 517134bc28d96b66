// What the program sends to the printer besides the sheets: the ESC/P
// set-up sequence (menu command 1) and the test line (menu command 4).
#pragma once

#include "console/output.hpp"
#include "text/number.hpp"
#include "text/text.hpp"
#include "twoup/printer_step.hpp"

namespace bifolix {

// Initialise, elite, condensed, 1/8 inch line spacing: 27 64 27 77 27 15 27 48, then the line end.
void printer_setup(Output& output, PrinterStepTrap& trap, const Text& esc);

// 160 zeros on the screen, each also sent on its own while the printer is on.
void printer_test(Output& output, PrinterStepTrap& trap, const Number& printer_on);

}  // namespace bifolix
